// The permission check both platforms run before a page call reaches the program.

#include "platform/acl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/invoke_args.hpp"

namespace {

using namespace vorla_presenter::platform;

// The program's own shape: a static set for "home" on the app pages, a run-time set for the
// presentation windows on one origin, and a deny that must win over an allow.
class AclTest : public ::testing::Test {
 protected:
  Acl acl{{{"allow-open", "open_presentation", true},
           {"allow-info", "installation_info", true},
           {"allow-request", "presenter_request", true},
           {"deny-info", "installation_info", false}},
          {Capability{"home", "", {"home"}, {}, true, {"allow-open", "allow-info", "unknown-permission"}}},
          "vorla-app://app/"};
};

// Whether `presenter_request` passes from a window showing a page.
struct RequestCase {
  const char* label;
  const char* url;
  bool allowed;
};

template <std::size_t N>
void expect_requests(const Acl& acl, const RequestCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(acl.allows(c.label, c.url, "presenter_request"), c.allowed) << c.label << " " << c.url;
  }
}

TEST_F(AclTest, StaticSetCoversHomeOnAppPagesOnly) {
  struct Case {
    const char* label;
    const char* url;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"home", "vorla-app://app/index.html", "open_presentation", true},
      {"home", "vorla-app://app/index.html?x#y", "installation_info", true},
      {"home", "vorla-app://app/index.html", "presenter_request", false},
      {"home", "vorla-app://app/index.html", "Open_presentation", false},   // names match exactly
      {"home", "vorla-app://app/index.html", "open_presentation ", false},  // no trimming
      {"home", "https://example.com/index.html", "open_presentation", false},
      {"home", "vorla-app://apps/index.html", "open_presentation", false},
      {"home", "", "open_presentation", false},
      {"slides", "vorla-app://app/index.html", "open_presentation", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acl.allows(c.label, c.url, c.command), c.allowed) << c.label << " " << c.url << " " << c.command;
  }
}

TEST_F(AclTest, RunTimeSetCoversItsWindowsOnItsOrigin) {
  ASSERT_TRUE(acl.add(Capability{"presentation-s", "", {"slides", "presenter"}, {"https://vorla.app:8443/*"},
                                 false, {"allow-request"}}));
  const RequestCase cases[] = {
      {"slides", "https://vorla.app:8443/projects/p/present?session=s", true},
      {"presenter", "https://VORLA.app:8443/", true},  // hosts compare in their parsed form
      {"presenter", "https://vorla.app:8443", true},
      {"home", "https://vorla.app:8443/projects/p/present", false},
      {"slides", "https://vorla.app/projects/p/present", false},       // other port
      {"slides", "http://vorla.app:8443/projects/p/present", false},   // other scheme
      {"slides", "https://vorla.app.evil:8443/", false},
      {"slides", "https://evil.example/?https://vorla.app:8443/", false},
      {"slides", "vorla-app://app/index.html", false},  // not local
  };
  expect_requests(acl, cases);
}

TEST_F(AclTest, DenyWinsAndSetsAccumulate) {
  EXPECT_TRUE(acl.allows("home", "vorla-app://app/index.html", "installation_info"));
  ASSERT_TRUE(acl.add(Capability{"no-info", "", {"home"}, {}, true, {"deny-info"}}));
  EXPECT_FALSE(acl.allows("home", "vorla-app://app/index.html", "installation_info"));
  EXPECT_TRUE(acl.allows("home", "vorla-app://app/index.html", "open_presentation"));
}

// Every launch adds a set, each read once when added; one call is judged against all of them,
// with the page address read once for all.
TEST_F(AclTest, EachLaunchesSetCoversItsOwnOrigin) {
  ASSERT_TRUE(acl.add(Capability{"presentation-a", "", {"slides", "presenter"}, {"https://a.example/*"}, false,
                                 {"allow-request"}}));
  ASSERT_TRUE(acl.add(Capability{"presentation-b", "", {"presenter"}, {"https://b.example/p/*", "http://c.example/*"},
                                 false, {"allow-request"}}));
  const RequestCase cases[] = {
      {"slides", "https://a.example/x", true},
      {"presenter", "https://a.example/x", true},
      {"presenter", "https://b.example/p/x", true},
      {"presenter", "http://c.example/", true},       // the second pattern of a set
      {"slides", "https://b.example/p/x", false},     // that set has no slides window
      {"presenter", "https://b.example/q/x", false},  // outside its path
      {"presenter", "not a url", false},
  };
  expect_requests(acl, cases);
  // A static set's pattern that is no URL covers nothing, and the other patterns still count.
  Acl built{{{"allow-request", "presenter_request", true}},
            {Capability{"static", "", {"slides"}, {"not a url/*", "https://a.example/*"}, false, {"allow-request"}}},
            "vorla-app://app/"};
  EXPECT_TRUE(built.allows("slides", "https://a.example/x", "presenter_request"));
  EXPECT_FALSE(built.allows("slides", "not a url/x", "presenter_request"));
}

TEST_F(AclTest, RefusesPatternsThatAreNoUrls) {
  EXPECT_FALSE(acl.add(Capability{"bad", "", {"slides"}, {"not a url/*"}, false, {"allow-request"}}));
  EXPECT_FALSE(acl.allows("slides", "not a url/x", "presenter_request"));
}

TEST(AclTexts, AreThePlatformTexts) {
  EXPECT_EQ(Acl::not_allowed_text("presenter_request"), "Command presenter_request not allowed by ACL");
  EXPECT_EQ(Acl::not_found_text("x y"), "Command x y not found");
  // A name the page made long is quoted only as its beginning, cut between characters.
  const std::string longest(kMaxQuotedPiece, 'n');
  EXPECT_EQ(Acl::not_found_text(longest), "Command " + longest + " not found");
  EXPECT_EQ(Acl::not_allowed_text(longest + "x" + std::string(1'000'000, 'y')),
            "Command " + longest + "... not allowed by ACL");
  const std::string wide = std::string(kMaxQuotedPiece - 1, 'n') + "\u20ac" + "tail";
  EXPECT_EQ(Acl::not_found_text(wide), "Command " + std::string(kMaxQuotedPiece - 1, 'n') + "... not found");
}

TEST(UrlPattern, PathGlobAndDefaultPorts) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://h/*", "https://h/", true},
      {"https://h/*", "https://h:443/a/b?q#f", true},  // default port written out is the same origin
      {"https://h:443/*", "https://h/a", true},
      {"http://127.0.0.1:8000/*", "http://127.0.0.1:8000/projects/x/present", true},
      {"http://[::1]:8000/*", "http://[::1]:8000/p", true},
      {"https://h/projects/*/present", "https://h/projects/abc/present", true},
      {"https://h/projects/*/present", "https://h/projects/abc/present/x", false},
      {"https://h/exact", "https://h/exact", true},
      {"https://h/exact", "https://h/exactly", false},
      {"https://h/*", "about:blank", false},
      {"https://h/*", "data:text/html,x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches) << c.pattern << " " << c.url;
  }
}

TEST(Glob, StarMatchesAnyRun) {
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("/a*b*c", "/aXXbYYc"));
  EXPECT_TRUE(glob_matches("/a*b*c", "/abbbc"));
  EXPECT_FALSE(glob_matches("/a*b*c", "/abcd"));
  EXPECT_FALSE(glob_matches("", "x"));
  // Many stars against a long text stay fast (no exponential backtracking).
  EXPECT_FALSE(glob_matches("*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
