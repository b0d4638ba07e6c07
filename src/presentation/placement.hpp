#pragma once
// The presentation windows on the chosen displays: placement and full screen.

#include <optional>
#include <vector>

#include "presentation/state.hpp"

namespace vorla_presenter {

Status apply_fullscreen(platform::Window& window, const std::optional<DisplayInfo>& display);
// Leaves a window that is already full screen on its display as it is (see windows_in_place).
Status place_presentation_windows(platform::App& app);
// Whether each window placement puts full screen is full screen on its display now, as the
// window system reports it (or on its way there at the program's request). True before both
// pages are ready, and for a window that does not exist: placement has nothing to put right then.
bool windows_in_place(platform::App& app, const ActivePresentation& presentation,
                      const std::vector<DisplayInfo>& displays);
// After a refresh of the display choice (`before` and `after` it, `displays` as it listed them):
// the windows are placed again when the displays or the choice changed, or a window is not
// where it belongs; otherwise they are left as they are.
Status place_if_changed(platform::App& app, const ActivePresentation& before, const ActivePresentation& after,
                        const std::vector<DisplayInfo>& displays);

}  // namespace vorla_presenter
