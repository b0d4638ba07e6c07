// Runs the web-platform-tests URL data (every case of urltestdata.json and the search/hash cases
// of setters_tests.json) through the parser.

#include <gtest/gtest.h>

#include <string>

#include "test_data.hpp"
#include "url/url.hpp"

namespace vorla_presenter::url {
namespace {

using test_data::load_test_data;

// The URL API's `host` attribute: host and, when there is one, ":" port.
std::string api_host(const Url& url) {
  // A URL with no host yields the empty string even if a port is set; with host "example.com" and
  // port 8080 the result is "example.com:8080".
  if (!url.host()) return {};
  std::string host(*url.host());
  if (url.port()) host += ":" + url.port_text();
  return host;
}

// The attribute named `key` as the URL API spells it.
std::string attribute(const Url& url, const std::string& key) {
  if (key == "href") return url.href();
  if (key == "origin") return url.origin().ascii_serialization();
  // The scheme is stored without its colon, so "https" is reported as "https:".
  if (key == "protocol") return std::string(url.scheme()) + ":";
  if (key == "username") return std::string(url.username());
  if (key == "password") return std::string(url.password());
  if (key == "host") return api_host(url);
  if (key == "hostname") return std::string(url.hostname());
  if (key == "port") return url.port_text();
  if (key == "pathname") return std::string(url.pathname());
  if (key == "search") return url.search();
  if (key == "hash") return url.hash();
  // An unknown key fails the current test but still returns an empty string, so the caller keeps
  // comparing the remaining keys.
  ADD_FAILURE() << "unknown attribute " << key;
  return {};
}

TEST(UrlConformance, EveryCaseOfUrlTestData) {
  const nlohmann::json data = load_test_data("urltestdata.json");
  static const char* const kKeys[] = {"href",     "origin",   "protocol", "username", "password", "host",
                                      "hostname", "port",     "pathname", "search",   "hash"};
  int cases = 0;
  int passed = 0;
  for (const auto& entry : data) {
    // Only object entries count as cases; other entries are skipped and not counted.
    if (!entry.is_object()) continue;  // comments
    ++cases;
    const std::string input = entry.at("input").get<std::string>();
    const auto& base = entry.at("base");
    const auto parsed = base.is_null() ? Url::parse(input) : Url::parse(input, base.get<std::string>());
    const std::string where = "input <" + input + "> base <" + (base.is_null() ? "null" : base.get<std::string>()) + ">";

    // gtest builds the streamed message only when the check fails, that is, when `parsed` holds a
    // value, so `parsed->href()` is never reached on an error. Such a case passes only when
    // parsing fails.
    if (entry.value("failure", false)) {
      EXPECT_FALSE(parsed.has_value()) << where << " parsed as " << parsed->href();
      if (!parsed) ++passed;
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << where << " failed: " << parsed.error();
      continue;
    }
    bool ok = true;
    for (const char* key : kKeys) {
      // Only the attributes the entry lists are compared, and every mismatch is reported instead
      // of stopping at the first.
      if (!entry.contains(key)) continue;
      const std::string expected = entry.at(key).get<std::string>();
      const std::string actual = attribute(*parsed, key);
      if (actual != expected) {
        ok = false;
        ADD_FAILURE() << where << ": " << key << " is <" << actual << ">, expected <" << expected << ">";
      }
    }
    // A case counts as passed only when all of its listed attributes matched.
    if (ok) ++passed;
  }
  // Pins the number of object entries, so any change to the data file must update this count.
  EXPECT_EQ(cases, 601);
  std::cout << "urltestdata.json: " << passed << " of " << cases << " cases pass\n";
}

// The two setters this API has: `search` and `hash` as the URL API exposes them.
TEST(UrlConformance, SearchAndHashSetterCases) {
  const nlohmann::json data = load_test_data("setters_tests.json");
  int cases = 0;
  for (const char* setter : {"search", "hash"}) {
    for (const auto& entry : data.at(setter)) {
      ++cases;
      const std::string href = entry.at("href").get<std::string>();
      std::string value = entry.at("new_value").get<std::string>();
      auto url = Url::parse(href);
      // An unparsable href aborts the whole test, not just this case.
      ASSERT_TRUE(url.has_value()) << href;
      const char lead = std::string_view(setter) == "search" ? '?' : '#';
      std::optional<std::string_view> argument;  // the empty string removes the component
      if (!value.empty()) argument = std::string_view(value).substr(value.front() == lead ? 1 : 0);
      if (lead == '?') {
        url->set_query(argument);
      } else {
        url->set_fragment(argument);
      }
      // Every attribute listed under "expected" is checked after the setter runs.
      for (const auto& [key, expected] : entry.at("expected").items()) {
        EXPECT_EQ(attribute(*url, key), expected.get<std::string>())
            << setter << " = <" << value << "> on <" << href << ">, attribute " << key;
      }
    }
  }
  // Counts the entries of both the search and the hash arrays together.
  EXPECT_EQ(cases, 25);
}

}  // namespace
}  // namespace vorla_presenter::url
