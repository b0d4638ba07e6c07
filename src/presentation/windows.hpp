#pragma once
// The presentation windows: their labels, addresses and builder, and the page bridge.

#include <string>
#include <string_view>
#include <vector>

#include "presentation/state.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kPresenterLabel = "presenter";
inline constexpr std::string_view kSlidesLabel = "slides";
inline constexpr std::string_view kHomeLabel = "home";
inline constexpr std::string_view kDisplayDisconnected = "Display disconnected";
inline constexpr std::string_view kSlideWindowUnavailable = "Slide window is unavailable";
inline constexpr std::string_view kNotesWindowUnavailable = "Notes window is unavailable";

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

}  // namespace vorla_presenter
