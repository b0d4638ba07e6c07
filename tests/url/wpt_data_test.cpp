// Runs the web-platform-tests URL data (every case of urltestdata.json and the search/hash cases
// of setters_tests.json) through the parser.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/url.hpp"

namespace vorla_presenter::url {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned hex4(const std::string& s, std::size_t i) {
  unsigned v = 0;
  for (std::size_t k = i; k < i + 4 && k < s.size(); ++k) {
    const char c = s[k];
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The data holds lone UTF-16 surrogates, which a browser turns into U+FFFD before the parser
// sees them (the URL constructor takes a USVString). JSON readers refuse them, so the escapes are
// rewritten to \uFFFD first, which is the same conversion.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] == 'u' && i + 6 <= text.size()) {
      const unsigned v = hex4(text, i + 2);
      if (v >= 0xD800 && v <= 0xDBFF) {
        if (i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
          const unsigned w = hex4(text, i + 8);
          if (w >= 0xDC00 && w <= 0xDFFF) {
            out.append(text, i, 12);
            i += 12;
            continue;
          }
        }
        out.append("\\uFFFD");
        i += 6;
        continue;
      }
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out.append("\\uFFFD");
        i += 6;
        continue;
      }
    }
    out.append(text, i, 2);  // any other escape, kept whole so "\\u" is not misread
    i += 2;
  }
  return out;
}

nlohmann::json load(const char* name) {
  const std::string path = std::string(VP_SHARED_DIR) + "/testdata/url/" + name;
  const std::string text = read_text(path);
  if (text.empty()) ADD_FAILURE() << "cannot read " << path;
  return nlohmann::json::parse(replace_lone_surrogates(text));
}

// The URL API's `host` attribute: host and, when there is one, ":" port.
std::string api_host(const Url& url) {
  if (!url.host()) return {};
  std::string host(*url.host());
  if (url.port()) host += ":" + url.port_text();
  return host;
}

// The attribute named `key` as the URL API spells it.
std::string attribute(const Url& url, const std::string& key) {
  if (key == "href") return url.href();
  if (key == "origin") return url.origin().ascii_serialization();
  if (key == "protocol") return std::string(url.scheme()) + ":";
  if (key == "username") return std::string(url.username());
  if (key == "password") return std::string(url.password());
  if (key == "host") return api_host(url);
  if (key == "hostname") return std::string(url.hostname());
  if (key == "port") return url.port_text();
  if (key == "pathname") return std::string(url.pathname());
  if (key == "search") return url.search();
  if (key == "hash") return url.hash();
  ADD_FAILURE() << "unknown attribute " << key;
  return {};
}

TEST(UrlConformance, EveryCaseOfUrlTestData) {
  const nlohmann::json data = load("urltestdata.json");
  static const char* const kKeys[] = {"href",     "origin",   "protocol", "username", "password", "host",
                                      "hostname", "port",     "pathname", "search",   "hash"};
  int cases = 0;
  int passed = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // comments
    ++cases;
    const std::string input = entry.at("input").get<std::string>();
    const auto& base = entry.at("base");
    const auto parsed = base.is_null() ? Url::parse(input) : Url::parse(input, base.get<std::string>());
    const std::string where = "input <" + input + "> base <" + (base.is_null() ? "null" : base.get<std::string>()) + ">";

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
      if (!entry.contains(key)) continue;
      const std::string expected = entry.at(key).get<std::string>();
      const std::string actual = attribute(*parsed, key);
      if (actual != expected) {
        ok = false;
        ADD_FAILURE() << where << ": " << key << " is <" << actual << ">, expected <" << expected << ">";
      }
    }
    if (ok) ++passed;
  }
  EXPECT_EQ(cases, 601);
  std::cout << "urltestdata.json: " << passed << " of " << cases << " cases pass\n";
}

// The two setters this API has: `search` and `hash` as the URL API exposes them.
TEST(UrlConformance, SearchAndHashSetterCases) {
  const nlohmann::json data = load("setters_tests.json");
  int cases = 0;
  for (const char* setter : {"search", "hash"}) {
    for (const auto& entry : data.at(setter)) {
      ++cases;
      const std::string href = entry.at("href").get<std::string>();
      std::string value = entry.at("new_value").get<std::string>();
      auto url = Url::parse(href);
      ASSERT_TRUE(url.has_value()) << href;
      const char lead = std::string_view(setter) == "search" ? '?' : '#';
      std::optional<std::string_view> argument;  // the empty string removes the component
      if (!value.empty()) argument = std::string_view(value).substr(value.front() == lead ? 1 : 0);
      if (lead == '?') {
        url->set_query(argument);
      } else {
        url->set_fragment(argument);
      }
      for (const auto& [key, expected] : entry.at("expected").items()) {
        EXPECT_EQ(attribute(*url, key), expected.get<std::string>())
            << setter << " = <" << value << "> on <" << href << ">, attribute " << key;
      }
    }
  }
  EXPECT_EQ(cases, 25);
}

}  // namespace
}  // namespace vorla_presenter::url
