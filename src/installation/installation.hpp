#pragma once
// Whether the program runs from an unpacked bundle that still needs installing, and the install
// command, which on this platform leaves installing to the platform's own installer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kBundleDirVariable = "VORLA_PRESENTER_BUNDLE_DIR";
inline constexpr std::string_view kBundleDescriptor = ".vorla-presenter-bundle.json";
inline constexpr std::string_view kUseDesktopApp = "Use the desktop app to manage installation";
inline constexpr std::string_view kUsePlatformInstaller = "Use your platform's installer";

struct InstallationInfo {
  bool needs_install = false;
  bool installed = false;
  std::string version;
};

// {"needsInstall":..,"installed":..,"version":..}: compact, in field order.
std::string installation_info_text(const InstallationInfo& info);

// The checks behind installation_info, with their inputs spelled out: the bundle folder (absent
// when the variable is not set), the identifier the bundle must name and the per-user data
// folder (an error when it cannot be found). Touches only the file system; never fails.
InstallationInfo inspect_bundle(const std::optional<std::filesystem::path>& bundle_dir, std::string_view identifier,
                                const platform::Result<std::filesystem::path>& data_dir, std::string version);

// The command bodies. Both serve the home window only.
platform::Result<InstallationInfo> installation_info(platform::App& app, const platform::Window& window);
platform::Status install_application(platform::App& app, const platform::Window& window);

}  // namespace vorla_presenter
