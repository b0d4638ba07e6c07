#pragma once
// The presentation windows' page-load and window-event handlers, and the program's error line.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "presentation/state.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kPresentationNotLoaded = "The presentation could not be loaded: ";
// The cause told when a page ended its web process on every load until the reloads ran out.
inline constexpr std::string_view kPageKeptStopping = "the page stopped every time it was loaded";
// Raised (JSON {"label", "line", "message"}) when a presentation window's page fails to load
// before any of its windows has been shown; the handler has not closed anything, the launcher
// decides: "message" is the cause to show when it closes the talk, "line" what to write on
// standard error when a window was shown meanwhile and the talk goes on.
inline constexpr std::string_view kPresentationLoadFailedEvent = "presentation://load-failed";

// How often a window's page is loaded again after its web process ended. A page that ends its
// process on every load (one that runs out of memory, say) ends it within a second or two of each
// load: three reloads within 30 s tell it apart from a process lost once (killed by the system,
// a one-off crash) well before a presenter gives up waiting, and a rare crash in a long talk is
// never held against it. Past the bound the window is not loaded again for good. Main thread.
class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxReloads = 3;
  static constexpr Clock::duration kWithin = std::chrono::seconds(30);
  // Whether the page may be loaded again after its process ended at `now`.
  bool allow(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;  // the reloads of the last kWithin
  bool spent_ = false;
};

// One "Vorla Presenter: {}" line on standard error, written at once so that lines of concurrent
// writers do not interleave.
void write_error_line(std::string_view message);

// `built_for`: the talk the window was built for; a login page comes forward only while it is the
// open one.
void on_presentation_page_load(platform::App& app, platform::Window& window, const std::string& address,
                               platform::PageLoadKind kind, const ActivePresentation& built_for);
void on_presentation_window_event(platform::App& app, const platform::WindowEvent& event);
// The web process of the window `label` ended abnormally: a line on standard error, and the page
// is loaded again while `reloads` allows. Past that, the window shows the program's own page that
// says its page stopped; a talk not on screen yet fails as its failed loads do, one on screen goes
// on with its other window. Main thread.
void on_presentation_process_ended(platform::App& app, const std::string& label, CrashReloads& reloads,
                                   CrashReloads::Clock::time_point now = CrashReloads::Clock::now());

}  // namespace vorla_presenter
