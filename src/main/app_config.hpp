#pragma once
// The compiled-in configuration: product, home window, page policy, URL scheme and the home
// window's static permission set. Nothing of it is read from a file at run time.

#include <string_view>

#include "platform/platform.hpp"
#include "version.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kProductName = "Vorla Presenter";
inline constexpr std::string_view kVersion = kProductVersion;  // project(VERSION) in CMakeLists.txt
inline constexpr std::string_view kPackageName = "vorla-presenter";
inline constexpr std::string_view kPackageDescription = "Vorla's native presentation companion";
inline constexpr std::string_view kIdentifier = "app.vorla.presenter";
inline constexpr std::string_view kUrlScheme = "vorla-present";
// The page-to-native calls go through script message handlers, not through a network source, so
// connect-src needs nothing beyond the app's own origin.
inline constexpr std::string_view kHomeCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'";

platform::AppConfig app_config();

}  // namespace vorla_presenter
