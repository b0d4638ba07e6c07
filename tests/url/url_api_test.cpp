// Error texts, accessors, the query and fragment setters, and origins.

#include <gtest/gtest.h>

#include <string>

#include "url/encoding.hpp"
#include "url/url.hpp"

namespace vorla_presenter::url {
namespace {

struct ErrorCase {
  const char* input;
  const char* base;  // null: no base
  const char* error;
};

TEST(UrlErrors, FailedParsesExplainThemselves) {
  const ErrorCase cases[] = {
      {"/x", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"?q", nullptr, "relative URL without a base"},
      {"//host/path", nullptr, "relative URL without a base"},
      {"x", "mailto:someone@example.com", "relative URL with an opaque-path base"},
      {"/x", "/not-absolute", "relative URL without a base"},  // the base's own failure
      {"http://a.example:99999/", nullptr, "invalid port number"},
      {"http://a.example:8x/", nullptr, "invalid port number"},
      {"http://a b.example/", nullptr, "invalid domain character"},
      {"http://a%25b.example/", nullptr, "invalid domain character"},
      {"sc://a<b/", nullptr, "invalid domain character"},
      {"https://xn--a.example/", nullptr, "invalid international domain name"},
      {"https://a\xE2\x80\x8D" "b.example/", nullptr, "invalid international domain name"},  // lone ZWJ
      // A label that starts with a digit in a right-to-left domain breaks the Bidi rule of
      // UTS #46 (RFC 5893 rule 1). Node 20 accepts this host; ICU and the standard do not.
      {"https://1\xD7\x90.example/", nullptr, "invalid international domain name"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[::1.2.3]/", nullptr, "invalid IPv6 address"},
      {"http://", nullptr, "empty host"},
      {"http://user@/", nullptr, "empty host"},
      {"http://\xC2\xAD/", nullptr, "empty host"},  // a soft hyphen maps to nothing
      {"sc://:80/", nullptr, "empty host"},
  };
  for (const auto& c : cases) {
    const auto url = c.base == nullptr ? Url::parse(c.input) : Url::parse(c.input, std::string_view(c.base));
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(UrlAccessors, ComponentsOfAFullUrl) {
  const auto url = Url::parse("HTTPS://us%65r:p%40ss@Host.Example:8443/a/./b/../c?x=1&y=%41#Frag ment");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://us%65r:p%40ss@host.example:8443/a/c?x=1&y=%41#Frag%20ment");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "host.example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->port_text(), "8443");
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->query(), "x=1&y=%41");
  EXPECT_EQ(url->fragment(), "Frag%20ment");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
}

TEST(UrlAccessors, AbsentAndEmptyComponentsDiffer) {
  // Null host versus empty host.
  const auto no_host = Url::parse("foo:/x");
  const auto empty_host = Url::parse("foo:///x");
  const auto file = Url::parse("file:///etc/hosts");
  ASSERT_TRUE(no_host && empty_host && file);
  EXPECT_EQ(no_host->host(), std::nullopt);
  EXPECT_EQ(empty_host->host(), "");
  EXPECT_EQ(file->host(), "");
  EXPECT_EQ(no_host->hostname(), "");

  // Null query/fragment versus empty ones: the href keeps "?" and "#", search and hash do not.
  const auto empty = Url::parse("https://a.example/p?#");
  const auto none = Url::parse("https://a.example/p");
  ASSERT_TRUE(empty && none);
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(none->query(), std::nullopt);
  EXPECT_EQ(none->fragment(), std::nullopt);

  // A password without a user name, and the default port left out.
  const auto password_only = Url::parse("https://:secret@a.example:443/");
  ASSERT_TRUE(password_only);
  EXPECT_EQ(password_only->href(), "https://:secret@a.example/");
  EXPECT_EQ(password_only->username(), "");
  EXPECT_EQ(password_only->password(), "secret");
  EXPECT_EQ(password_only->port(), std::nullopt);
  EXPECT_EQ(password_only->port_text(), "");

  const auto opaque = Url::parse("mailto:someone@example.com?subject=hi");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_EQ(opaque->pathname(), "someone@example.com");
  EXPECT_EQ(opaque->host(), std::nullopt);
}

TEST(UrlAccessors, NonSpecialHostKeepsItsCase) {
  const auto url = Url::parse("VORLA-PRESENT://OPEN?url=x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "vorla-present");
  EXPECT_EQ(url->host(), "OPEN");
  EXPECT_EQ(url->pathname(), "");
}

TEST(UrlAccessors, InvalidUtf8IsReadAsReplacementCharacters) {
  const auto url = Url::parse("https://a.example/\xFF\xC3?\xE2\x82#\xF0\x9F\x98");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://a.example/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(Url::parse("https://a\xFF.example/").has_value());
}

TEST(UrlJoin, ResolvesAgainstTheBase) {
  const auto base = Url::parse("https://user@vorla.example:8443/projects/abc/present?session=1#top");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"/api/presenter/exchange", "https://user@vorla.example:8443/api/presenter/exchange"},
      {"../x", "https://user@vorla.example:8443/projects/x"},
      {"?q=2", "https://user@vorla.example:8443/projects/abc/present?q=2"},
      {"#other", "https://user@vorla.example:8443/projects/abc/present?session=1#other"},
      {"", "https://user@vorla.example:8443/projects/abc/present?session=1"},
      {"//other.example/p", "https://other.example/p"},
      {"wss://live.example/s", "wss://live.example/s"},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = Url::parse(input, &*base);
    ASSERT_TRUE(url.has_value()) << input << ": " << url.error();
    EXPECT_EQ(url->href(), expected) << input;
  }
}

// Where Node 20's URL departs from the standard, the standard's result stands.
TEST(UrlJoin, StandardResultWhereNodeDiffers) {
  // A ".." segment leaves an empty segment behind, also under a non-special scheme (Node: "foo:").
  const auto dots = Url::parse("foo:/..");
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->href(), "foo:/");
  const auto base = Url::parse("foo:/a");
  ASSERT_TRUE(base);
  const auto joined = Url::parse("..", &*base);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->href(), "foo:/");
  // Only a lone fragment resolves against an opaque path (Node accepts "y#z" here).
  const auto opaque = Url::parse("y#z", std::string_view("mailto:x"));
  ASSERT_FALSE(opaque.has_value());
  EXPECT_EQ(opaque.error(), "relative URL with an opaque-path base");
}

TEST(UrlSetters, SetQueryKeepsTheFragmentAndEncodes) {
  auto url = Url::parse("https://a.example/p?old=1#frag");
  ASSERT_TRUE(url);
  url->set_query("a=b c&d='x'#\t");
  EXPECT_EQ(url->href(), "https://a.example/p?a=b%20c&d=%27x%27%23#frag");
  EXPECT_EQ(url->query(), "a=b%20c&d=%27x%27%23");
  EXPECT_EQ(url->fragment(), "frag");

  const std::string form = form_urlencoded_serialize({{"q", "a b/é"}, {"view", "slides"}});
  url->set_query(form);
  EXPECT_EQ(url->query(), form);  // already form-encoded text passes unchanged

  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "https://a.example/p#frag");
  EXPECT_EQ(url->query(), std::nullopt);
  EXPECT_EQ(url->pathname(), "/p");

  url->set_query("");
  EXPECT_EQ(url->href(), "https://a.example/p?#frag");

  // Non-special URLs leave "'" alone.
  auto other = Url::parse("foo://h/p");
  ASSERT_TRUE(other);
  other->set_query("'");
  EXPECT_EQ(other->href(), "foo://h/p?'");
}

TEST(UrlSetters, SetFragmentReplacesAndRemoves) {
  auto url = Url::parse("https://a.example/p?q");
  ASSERT_TRUE(url);
  url->set_fragment("a b#c");
  EXPECT_EQ(url->href(), "https://a.example/p?q#a%20b#c");
  url->set_fragment("x");
  EXPECT_EQ(url->href(), "https://a.example/p?q#x");
  url->set_fragment(std::nullopt);
  EXPECT_EQ(url->href(), "https://a.example/p?q");
  EXPECT_EQ(url->query(), "q");

  // An opaque path that becomes the end of the URL loses its trailing spaces.
  auto opaque = Url::parse("data:space  #frag");
  ASSERT_TRUE(opaque);
  opaque->set_fragment(std::nullopt);
  EXPECT_EQ(opaque->href(), "data:space");
}

TEST(UrlPercentDecode, DecodesValidEscapesOnly) {
  EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
  EXPECT_EQ(percent_decode("%c3%A9+"), "\xC3\xA9+");
  EXPECT_EQ(percent_decode("%"), "%");
}

struct OriginCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(UrlOrigin, EqualityFollowsSchemeHostAndPort) {
  const OriginCase cases[] = {
      {"https://a.example:443/x", "https://a.example/y?z", true},  // default port written out
      {"https://A.EXAMPLE/", "https://a.example/", true},
      {"http://127.0.0.1/", "http://0x7f.1/", true},
      {"https://a.example:8443/", "https://a.example/", false},
      {"http://a.example/", "https://a.example/", false},
      {"https://a.example/", "https://b.example/", false},
      {"blob:https://a.example/id", "https://a.example/", true},
      {"data:text/plain,x", "data:text/plain,x", false},  // opaque: equal to nothing
      {"file:///x", "file:///x", false},
      {"vorla-present://open", "vorla-present://open", false},
  };
  for (const auto& c : cases) {
    const auto a = Url::parse(c.a);
    const auto b = Url::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(a->origin() == b->origin(), c.same) << c.a << " vs " << c.b;
  }

  const auto url = Url::parse("https://a.example/");
  ASSERT_TRUE(url);
  const Origin written{false, "https", "a.example", 443};
  EXPECT_EQ(url->origin(), written);
  EXPECT_FALSE((Origin{false, "https", "a.example", 444} == url->origin()));
  const Origin opaque;
  EXPECT_FALSE(opaque == opaque);
}

TEST(UrlOrigin, AsciiSerialization) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://a.example/x", "https://a.example"},
      {"https://a.example:8443/x", "https://a.example:8443"},
      {"http://[::1]:3000/", "http://[::1]:3000"},
      {"ws://live.example:80/", "ws://live.example"},
      {"blob:https://a.example:1/x", "https://a.example:1"},
      {"blob:ftp://a.example/x", "null"},
      {"file:///x", "null"},
      {"mailto:a@b", "null"},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->origin().ascii_serialization(), expected) << input;
  }
}

}  // namespace
}  // namespace vorla_presenter::url
