/*
 * Builds the compiled-in application configuration: one hidden home window, the page policy, and
 * the URL scheme. It adds an allow and a deny permission for each of the four commands, plus one
 * capability that grants three of the allows to the home window's local page.
 */
#include "main/app_config.hpp"

#include <array>
#include <string>

namespace vorla_presenter {

namespace {

struct CommandPermission {
  std::string_view command;
  std::string_view allow;
  std::string_view deny;
};

// Each row becomes two permission entries in app_config; a page can call a command only when some
// capability names that command's allow identifier.
constexpr std::array<CommandPermission, 4> kCommandPermissions{{
    {"install_application", "allow-install-application", "deny-install-application"},
    {"installation_info", "allow-installation-info", "deny-installation-info"},
    {"open_presentation", "allow-open-presentation", "deny-open-presentation"},
    {"presenter_request", "allow-presenter-request", "deny-presenter-request"},
}};

platform::WindowOptions home_window() {
  platform::WindowOptions home;
  home.label = "home";
  home.content = platform::WindowOptions::Content::AppPage;
  home.address = "index.html";
  home.title = std::string(kProductName);
  home.width = 560;
  home.height = 380;
  home.min_size = std::make_pair(440, 300);
  home.resizable = true;
  // Hidden until the setup hook or a launch error decides the window is wanted.
  home.visible = false;
  home.decorations = true;
  home.focus_on_show = true;
  return home;
}

// presenter_request is deliberately absent: each launch grants it to its own windows and origin.
platform::Capability home_capability() {
  platform::Capability set;
  set.identifier = "home";
  set.description = "Commands of the home window's own page";
  set.windows = {"home"};
  // With no remote patterns, the set covers the home window only while it shows a local page, so a
  // remote page loaded there gets none of these commands.
  set.remote_urls = {};
  set.local = true;
  set.permissions = {"allow-install-application", "allow-installation-info", "allow-open-presentation"};
  return set;
}

}  // namespace

platform::AppConfig app_config() {
  platform::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows = {home_window()};
  config.csp = std::string(kHomeCsp);
  config.url_schemes = {std::string(kUrlScheme)};
  for (const auto& entry : kCommandPermissions) {
    // The fields are identifier, command and allow flag; no capability shown here names any of the
    // deny identifiers.
    config.permissions.push_back({std::string(entry.allow), std::string(entry.command), true});
    config.permissions.push_back({std::string(entry.deny), std::string(entry.command), false});
  }
  config.capabilities = {home_capability()};
  return config;
}

}  // namespace vorla_presenter
