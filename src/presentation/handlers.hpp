#pragma once
// The presentation windows' page-load and window-event handlers, and the program's error line.

#include <string>
#include <string_view>

#include "presentation/state.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kPresentationNotLoaded = "The presentation could not be loaded: ";
// Raised (JSON {"label", "message"}) when a presentation window's page fails to load before any
// of its windows has been shown; the handler has not closed anything, the launcher decides.
inline constexpr std::string_view kPresentationLoadFailedEvent = "presentation://load-failed";

// One "Vorla Presenter: {}" line on standard error, written at once so that lines of concurrent
// writers do not interleave.
void write_error_line(std::string_view message);

void on_presentation_page_load(platform::App& app, platform::Window& window, const std::string& address,
                               platform::PageLoadKind kind);
void on_presentation_window_event(platform::App& app, const platform::WindowEvent& event);
// The web process of the window `label` ended abnormally: a line on standard error, and the page
// is loaded again. Main thread.
void on_presentation_process_ended(platform::App& app, const std::string& label);

}  // namespace vorla_presenter
