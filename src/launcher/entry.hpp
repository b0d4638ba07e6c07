#pragma once
// Where launch links come in: the first start's command line (or the link the URL-scheme facility
// recorded for it), a second start, link events while running. Each link becomes a launch task of
// its own; a failed launch is shown in the home window and on standard error.

#include <memory>
#include <mutex>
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

// A second start whose argument is a link of the program's scheme hands it over twice: the
// URL-scheme facility raises its link event, then (on the main thread, right after it) the same
// start's arguments come to on_second_instance. The event's links wait here; that start's
// argument scan takes them and leaves out a link among them, so the link is launched once.
// Registered in the app's managed state (without it every link is launched). Thread-safe.
class HandedOverLinks {
 public:
  // The links of the latest link event, in the URL parser's normalised form.
  void record(std::vector<std::string> links);
  // Whether `link` was among the recorded links (compared in normalised form); always clears
  // the record, so links that come later on their own are launched as usual.
  bool take(std::string_view link);
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> links_;
};

// The body of a launch task: launches `link` (waiting at the launch gate) and shows its error.
// Blocks the calling thread; start it with start_launch_task.
void run_launch_task(platform::App& app, std::string link);
// Starts run_launch_task detached on a blocking thread and returns at once.
void start_launch_task(platform::App& app, std::string link);

// "window.__VORLA_SHOW_ERROR__?.(" + message as a JSON string + ")".
std::string show_error_script(std::string_view message);

// The home page can show a launch error only once it has loaded (the page defines the function
// the error script calls). An error that comes earlier waits here, the newest in place of older
// ones, and is shown as soon as the page is ready. Registered in the app's managed state; the home
// window's page-load handler (home_page_load_handler) tells it when the page is ready. Thread-safe.
class PendingLaunchError {
 public:
  // The error script to run in the home page now, or nothing when the page is not ready (the
  // message then waits).
  std::optional<std::string> offer(std::string_view message);
  // The home page starts loading (again): later errors wait for it.
  void page_loading();
  // The home page is ready: the script of the waiting message, if any, to run now (once).
  std::optional<std::string> page_ready();

 private:
  std::mutex mutex_;
  bool ready_ = false;
  std::optional<std::string> message_;
};
platform::PageLoadHandler home_page_load_handler(std::shared_ptr<PendingLaunchError> pending);

// While a presentation is open, closing the home window only hides it: monitor queries and the
// cookie go through it, and later links and errors need it. Without one it closes as usual.
void on_home_window_event(platform::App& app, const platform::WindowEvent& event);
// A presentation window's page could not be loaded before the windows were placed (the event
// raised by the page-load handler): the presentation is closed and the failure shown as a launch
// error, unless a later launch has replaced that window meanwhile. Main thread.
void on_presentation_load_failed(platform::App& app, const std::string& payload);
// Shows, focuses and fills the home window's status line (failures ignored), and always writes
// "Vorla Presenter: " + message to standard error.
void show_launch_error(platform::App& app, std::string_view message);

}  // namespace vorla_presenter
