#pragma once
// The presentation windows' page-load and window-event handlers, and the program's error line.

#include <string>
#include <string_view>

#include "presentation/state.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kPresentationNotLoaded = "The presentation could not be loaded: ";
// Raised (JSON {"label", "line", "message"}) when a presentation window's page fails to load
// before any of its windows has been shown; the handler has not closed anything, the launcher
// decides: "message" is the cause to show when it closes the talk, "line" what to write on
// standard error when a window was shown meanwhile and the talk goes on.
inline constexpr std::string_view kPresentationLoadFailedEvent = "presentation://load-failed";

// One "Vorla Presenter: {}" line on standard error, written at once so that lines of concurrent
// writers do not interleave.
void write_error_line(std::string_view message);

// `built_for`: the talk the window was built for; a login page comes forward only while it is the
// open one.
void on_presentation_page_load(platform::App& app, platform::Window& window, const std::string& address,
                               platform::PageLoadKind kind, const ActivePresentation& built_for);
void on_presentation_window_event(platform::App& app, const platform::WindowEvent& event);
// The web process of the window `label` ended abnormally: a line on standard error, and the page
// is loaded again. Main thread.
void on_presentation_process_ended(platform::App& app, const std::string& label);

}  // namespace vorla_presenter
