// The GTK layer's parts that need no display: the permission check, the page policy, the
// URL-scheme registration file, monitor names and the cookie store's answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gtk/acl.hpp"
#include "platform/gtk/csp.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace {

using namespace vorla_presenter::platform;
using namespace vorla_presenter::platform::gtk;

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
  struct Case {
    const char* label;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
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
  for (const auto& c : cases) {
    EXPECT_EQ(acl.allows(c.label, c.url, "presenter_request"), c.allowed) << c.label << " " << c.url;
  }
}

TEST_F(AclTest, DenyWinsAndSetsAccumulate) {
  EXPECT_TRUE(acl.allows("home", "vorla-app://app/index.html", "installation_info"));
  ASSERT_TRUE(acl.add(Capability{"no-info", "", {"home"}, {}, true, {"deny-info"}}));
  EXPECT_FALSE(acl.allows("home", "vorla-app://app/index.html", "installation_info"));
  EXPECT_TRUE(acl.allows("home", "vorla-app://app/index.html", "open_presentation"));
}

TEST_F(AclTest, RefusesPatternsThatAreNoUrls) {
  EXPECT_FALSE(acl.add(Capability{"bad", "", {"slides"}, {"not a url/*"}, false, {"allow-request"}}));
  EXPECT_FALSE(acl.allows("slides", "not a url/x", "presenter_request"));
}

TEST(AclTexts, AreTheFrameworkTexts) {
  EXPECT_EQ(Acl::not_allowed_text("presenter_request"), "Command presenter_request not allowed by ACL");
  EXPECT_EQ(Acl::not_found_text("x y"), "Command x y not found");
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

TEST(Csp, HashJoinsScriptSrc) {
  struct Case {
    const char* policy;
    const char* expected;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-X'; style-src 'self'"},
      {"script-src 'self'", "script-src 'self' 'sha256-X'"},
      {"  SCRIPT-SRC 'self' ;connect-src 'self' ipc:", "SCRIPT-SRC 'self' 'sha256-X'; connect-src 'self' ipc:"},
      {"script-src-elem 'self'", "script-src-elem 'self'"},  // another directive: unchanged
      {"default-src 'self'", "default-src 'self'"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csp_with_script_source(c.policy, "'sha256-X'"), c.expected) << c.policy;
}

TEST(DesktopEntry, QuotesTheProgramPath) {
  auto text = desktop_entry_text("Vorla Presenter", "/opt/my apps/vorla\"$`\\%x", {"vorla-present"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vorla Presenter\n"
            "Exec=\"/opt/my apps/vorla\\\\\"\\\\$\\\\`\\\\\\\\%%x\" %u\n"
            "MimeType=x-scheme-handler/vorla-present;\n"
            "NoDisplay=true\n");
  EXPECT_FALSE(desktop_entry_text("x", "/bad\npath", {"s"}));
}

TEST(MonitorName, EmptyNameStaysEmptyAndOnlyNoNameIsAbsent) {
  EXPECT_EQ(monitor_name(nullptr), std::nullopt);
  EXPECT_EQ(monitor_name(""), std::optional<std::string>(""));
  EXPECT_EQ(monitor_name("DUMMY1"), std::optional<std::string>("DUMMY1"));
}

// The store's completion as WebKit delivers it (a task on the cookie manager): a refusal must come
// back as the store's own text, an acceptance as success.
TEST(CookieStoreAnswer, CarriesTheStoresRefusal) {
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data.get());
  ASSERT_NE(manager, nullptr);

  GObjectPtr<GTask> refused(g_task_new(manager, nullptr, nullptr, nullptr));
  g_task_return_new_error(refused.get(), G_IO_ERROR, G_IO_ERROR_FAILED, "%s", "cookie jar is read-only");
  auto answer = cookie_store_answer(G_OBJECT(manager), G_ASYNC_RESULT(refused.get()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "cookie jar is read-only");

  GObjectPtr<GTask> taken(g_task_new(manager, nullptr, nullptr, nullptr));
  g_task_return_boolean(taken.get(), TRUE);
  EXPECT_TRUE(cookie_store_answer(G_OBJECT(manager), G_ASYNC_RESULT(taken.get())));
}

// Every copy holds a reference and every owner drops its own, whatever path it leaves by; a weak
// pointer sees the object go with the last owner.
TEST(GRef, CountsReferences) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  gpointer watch = object;
  g_object_add_weak_pointer(object, &watch);
  {
    auto owner = GRef<GObject>::adopt(object);
    EXPECT_EQ(object->ref_count, 1U);
    {
      auto shared = GRef<GObject>::share(object);
      GRef<GObject> copy = shared;
      EXPECT_EQ(object->ref_count, 3U);
      GRef<GObject> moved = std::move(copy);
      EXPECT_FALSE(copy);
      EXPECT_EQ(object->ref_count, 3U);
      moved = owner;  // the same object again: one reference taken, one dropped
      EXPECT_EQ(object->ref_count, 3U);
    }
    EXPECT_EQ(object->ref_count, 1U);
  }
  EXPECT_EQ(watch, nullptr);

  auto bytes = GRef<GBytes>::adopt(g_bytes_new("abc", 3));
  GRef<GBytes> other = bytes;
  bytes.reset();
  ASSERT_TRUE(other);
  EXPECT_EQ(g_bytes_get_size(other.get()), 3U);
}

}  // namespace
