// The URL parser on arbitrary text, alone and against a base, with the properties every parsed
// address must keep: the serialisation agrees with the parts, parsing it again changes nothing,
// and the query and fragment setters leave a serialisation that parses back to itself. Then the
// form encoding: decoding what was encoded gives the same pairs, byte for byte.
//
// Input: the text to parse; a NUL byte splits it into text and base.

#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "url/encoding.hpp"
#include "url/url.hpp"

namespace url = vorla_presenter::url;

namespace {

const std::array<url::Url, 4>& fixed_bases() {
  static const std::array<url::Url, 4> bases{
      *url::Url::parse("https://user:pw@vorla.example:8443/projects/abc/present?session=1&build=2#slide"),
      *url::Url::parse("file:///C:/dir/file.txt"),
      *url::Url::parse("sc://host/a/b?q"),
      *url::Url::parse("data:text/plain,opaque"),
  };
  return bases;
}

// The serialisation put together again from the accessors: an offset that drifts shows here.
std::string rebuild(const url::Url& u) {
  std::string s(u.scheme());
  s += ':';
  if (const auto host = u.host()) {
    s += "//";
    if (!u.username().empty() || !u.password().empty()) {
      s += u.username();
      if (!u.password().empty()) {
        s += ':';
        s += u.password();
      }
      s += '@';
    }
    s += *host;
    if (const auto port = u.port()) {
      s += ':';
      s += std::to_string(*port);
    }
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    s += "/.";
  }
  s += u.pathname();
  if (const auto query = u.query()) {
    s += '?';
    s += *query;
  }
  if (const auto fragment = u.fragment()) {
    s += '#';
    s += *fragment;
  }
  return s;
}

void check_stable(const url::Url& u) {
  FUZZ_CHECK(rebuild(u) == u.href());
  FUZZ_CHECK(u.search() == (u.query() && !u.query()->empty() ? "?" + std::string(*u.query()) : ""));
  FUZZ_CHECK(u.hash() == (u.fragment() && !u.fragment()->empty() ? "#" + std::string(*u.fragment()) : ""));
  FUZZ_CHECK(u.port_text() == (u.port() ? std::to_string(*u.port()) : ""));
  const auto again = url::Url::parse(u.href());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == u.href());
  (void)u.origin().ascii_serialization();
}

void check_url(const url::Url& u, std::string_view piece) {
  check_stable(u);

  url::Url with_query = u;
  with_query.set_query(piece);
  FUZZ_CHECK(with_query.fragment() == u.fragment());
  check_stable(with_query);
  with_query.set_query(std::nullopt);
  FUZZ_CHECK(!with_query.query());
  FUZZ_CHECK(with_query.fragment() == u.fragment());

  url::Url with_fragment = u;
  with_fragment.set_fragment(piece);
  FUZZ_CHECK(with_fragment.query() == u.query());
  check_stable(with_fragment);
  with_fragment.set_fragment(std::nullopt);
  FUZZ_CHECK(!with_fragment.fragment());
}

void check_form(std::string_view text) {
  const auto pairs = url::form_urlencoded_parse(text);
  const std::string serialized = url::form_urlencoded_serialize(pairs);
  FUZZ_CHECK(url::form_urlencoded_parse(serialized) == pairs);

  const std::string bytes = url::form_urlencoded_byte_serialize(text);
  std::string spaces_as_escapes;
  for (const char c : bytes) {
    const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
                      c == '-' || c == '.' || c == '_' || c == '%' || c == '+';
    FUZZ_CHECK(kept);
    if (c == '+')
      spaces_as_escapes += "%20";
    else
      spaces_as_escapes += c;
  }
  FUZZ_CHECK(url::percent_decode(spaces_as_escapes) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vorla_presenter::fuzz::as_text(data, size);
  const auto nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);

  if (auto parsed = url::Url::parse(text)) check_url(*parsed, text);

  if (nul != std::string_view::npos) {
    const std::string_view base_text = input.substr(nul + 1);
    const auto base = url::Url::parse(base_text);
    const auto by_text = url::Url::parse(text, base_text);
    if (!base) {
      FUZZ_CHECK(!by_text.has_value());
    } else {
      // The text form of the base must give what the parsed base gives.
      const auto by_url = url::Url::parse(text, &*base);
      FUZZ_CHECK(by_text.has_value() == by_url.has_value());
      if (by_url) {
        FUZZ_CHECK(by_text->href() == by_url->href());
        check_url(*by_url, base_text);
      }
    }
  } else {
    for (const auto& base : fixed_bases())
      if (auto parsed = url::Url::parse(text, &base)) check_stable(*parsed);
  }

  check_form(input);
  return 0;
}
