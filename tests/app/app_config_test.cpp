/*
 * Checks the fixed configuration that app_config returns: the product name and version, the single
 * hidden home window and its geometry, the URL scheme, the content security policy, and then the
 * command permissions and the one capability set. Each test builds the configuration afresh and
 * only reads its fields.
 */
#include "main/app_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vorla_presenter {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(AppConfig, DeclaresOnlyTheHiddenHomeWindow) {
  const auto config = app_config();
  EXPECT_EQ(config.product_name, "Vorla Presenter");
  EXPECT_EQ(config.version, "0.1.5");
  ASSERT_EQ(config.windows.size(), 1U);
  const auto& home = config.windows[0];
  EXPECT_EQ(home.label, "home");
  EXPECT_EQ(home.content, platform::WindowOptions::Content::AppPage);
  EXPECT_EQ(home.address, "index.html");
  EXPECT_EQ(home.title, "Vorla Presenter");
  EXPECT_EQ(std::make_pair(home.width, home.height), std::make_pair(560, 380));
  EXPECT_EQ(home.min_size, std::make_optional(std::make_pair(440, 300)));
  EXPECT_TRUE(home.resizable);
  EXPECT_FALSE(home.visible);
  EXPECT_TRUE(home.decorations);
  EXPECT_TRUE(home.focus_on_show);
  EXPECT_THAT(config.url_schemes, ElementsAre("vorla-present"));
  EXPECT_EQ(config.csp, "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'");
}

TEST(AppConfig, HomeMayCallItsThreeCommandsAndNotPresenterRequest) {
  const auto config = app_config();
  // Every command has exactly one allowing and one denying permission named after it.
  for (const char* command : {"install_application", "installation_info", "open_presentation", "presenter_request"}) {
    SCOPED_TRACE(command);
    // Permission identifiers use dashes where command names use underscores, so
    // install_application must appear as allow-install-application and deny-install-application.
    std::string dashed = command;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    // Counts permissions that match on identifier, command and allow flag together, so a
    // permission with the right name but the wrong command or flag counts as zero.
    auto named = [&](const std::string& id, bool allow) {
      return std::count_if(config.permissions.begin(), config.permissions.end(), [&](const auto& p) {
        return p.identifier == id && p.command == command && p.allow == allow;
      });
    };
    EXPECT_EQ(named("allow-" + dashed, true), 1);
    EXPECT_EQ(named("deny-" + dashed, false), 1);
  }
  // Four commands with one allow and one deny each make eight, so any extra permission fails here.
  EXPECT_EQ(config.permissions.size(), 8U);

  ASSERT_EQ(config.capabilities.size(), 1U);
  const auto& set = config.capabilities[0];
  EXPECT_THAT(set.windows, ElementsAre("home"));
  EXPECT_TRUE(set.remote_urls.empty());
  EXPECT_TRUE(set.local);
  // presenter_request has permissions but is missing from home's set, so home may not call it.
  EXPECT_THAT(set.permissions, UnorderedElementsAre("allow-install-application", "allow-installation-info",
                                                    "allow-open-presentation"));
}

}  // namespace
}  // namespace vorla_presenter
