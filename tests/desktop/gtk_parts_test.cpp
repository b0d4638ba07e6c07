// The GTK layer's parts that need no display: the page policy and the URL-scheme registration
// file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gtk/csp.hpp"
#include "platform/gtk/desktop_entry.hpp"

namespace {

using namespace vorla_presenter::platform;
using namespace vorla_presenter::platform::gtk;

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

}  // namespace
