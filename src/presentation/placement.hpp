#pragma once
// The presentation windows on the chosen displays: placement and full screen.

#include <optional>

#include "presentation/state.hpp"

namespace vorla_presenter {

Status apply_fullscreen(platform::Window& window, const std::optional<DisplayInfo>& display);
Status place_presentation_windows(platform::App& app);

}  // namespace vorla_presenter
