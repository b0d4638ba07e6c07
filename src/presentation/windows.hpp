#pragma once
// The presentation windows: builder and page bridge, their page-load and window-event handlers,
// placement on the displays and full screen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/displays.hpp"
#include "presentation/state.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kPresenterLabel = "presenter";
inline constexpr std::string_view kSlidesLabel = "slides";
inline constexpr std::string_view kHomeLabel = "home";
inline constexpr std::string_view kDisplayDisconnected = "Display disconnected";
inline constexpr std::string_view kSlideWindowUnavailable = "Slide window is unavailable";
inline constexpr std::string_view kNotesWindowUnavailable = "Notes window is unavailable";
inline constexpr std::string_view kPresentationNotLoaded = "The presentation could not be loaded: ";
// Raised (JSON {"label", "message"}) when a presentation window's page fails to load before the
// windows are placed; the handler has not closed anything, the launcher decides.
inline constexpr std::string_view kPresentationLoadFailedEvent = "presentation://load-failed";

std::vector<url::QueryPair> query_pairs_without_view(const url::Url& address);
// The address a window of `label` loads: query pairs without "view", then view=label.
url::Url presentation_window_address(const url::Url& address, std::string_view label);
// "(" + bridge + ")(" + {"origin":..,"path":..,"session":..} + ")"
std::string bridge_init_script(const url::Url& window_address, std::string_view session);
Status build_presentation_window(platform::App& app, std::string_view label, const ActivePresentation& presentation);
// The same, handing back the window it built. As there, a window whose later steps failed (the
// placement of a PDF) stays, and the error is returned.
Result<platform::WindowPtr> open_presentation_window(platform::App& app, std::string_view label,
                                                     const ActivePresentation& presentation);

// One "Vorla Presenter: {}" line on standard error, written at once so that lines of concurrent
// writers do not interleave.
void write_error_line(std::string_view message);

void on_presentation_page_load(platform::App& app, platform::Window& window, const std::string& address,
                               platform::PageLoadKind kind);
void on_presentation_window_event(platform::App& app, const platform::WindowEvent& event);
// The web process of the window `label` ended abnormally: a line on standard error, and the page
// is loaded again. Main thread.
void on_presentation_process_ended(platform::App& app, const std::string& label);

Status apply_fullscreen(platform::Window& window, const std::optional<DisplayInfo>& display);
Status place_presentation_windows(platform::App& app);

}  // namespace vorla_presenter
