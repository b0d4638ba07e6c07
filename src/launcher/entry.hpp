#pragma once
// Where launch links come in: the first start's command line (or the link the URL-scheme facility
// recorded for it), a second start, link events while running. Each link becomes a launch task of
// its own; a failed launch is shown in the home window and on standard error.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace vorla_presenter {

// Raised by the URL-scheme facility with a JSON array of URL texts.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The first argument after the program path that starts with "https://", "http://" or
// "vorla-present://" (bytes, case-sensitive). Later arguments are not looked at.
std::optional<std::string> find_launch_link(std::span<const std::string> args);

// The link of this start: the argument scan, or else the first link the URL-scheme facility
// recorded, in the URL parser's normalised form. A facility that fails counts as no link.
std::optional<std::string> start_up_link(platform::App& app, std::span<const std::string> args);

// The setup hook: registers the URL scheme, listens for link events, then launches the start-up
// link or shows the home window. `args` is the program's own command line, program path first.
// Main thread.
platform::Status setup_app(platform::App& app, std::span<const std::string> args);

// A later start of the program handed over its arguments (program path first). Main thread.
void on_second_instance(platform::App& app, std::vector<std::string> args, std::string cwd);

// The link-event listener: one launch per URL, or nothing when the payload is not an array of URLs.
void on_deep_link_event(platform::App& app, const std::string& payload);

// The body of a launch task: launches `link` (waiting at the launch gate) and shows its error.
// Blocks the calling thread; start it with start_launch_task.
void run_launch_task(platform::App& app, std::string link);
// Starts run_launch_task detached on a blocking thread and returns at once.
void start_launch_task(platform::App& app, std::string link);

// "window.__VORLA_SHOW_ERROR__?.(" + message as a JSON string + ")".
std::string show_error_script(std::string_view message);
// Shows, focuses and fills the home window's status line (failures ignored), and always writes
// "Vorla Presenter: " + message to standard error.
void show_launch_error(platform::App& app, std::string_view message);

}  // namespace vorla_presenter
