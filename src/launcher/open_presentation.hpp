#pragma once
// open_presentation: the home page's link field. The launch runs here, in the command's task, so
// the page gets the launch's own outcome as its reply.

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kOpenFromLauncher = "Open presentations from the launcher";

// Blocks the calling thread (a blocking task) until the launch has ended. A failure has already
// been shown in the home window and on standard error when this returns it.
platform::Status open_presentation(platform::App& app, const platform::Window& window, std::string input);

}  // namespace vorla_presenter
