#include <utility>

#include "presentation/displays.hpp"
#include "presentation/placement.hpp"
#include "presentation/windows.hpp"

namespace vorla_presenter {

namespace {

std::optional<DisplayInfo> find_display(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const auto& display : displays)
    if (display.id == *id) return display;
  return std::nullopt;
}

}  // namespace

Status apply_fullscreen(platform::Window& window, const std::optional<DisplayInfo>& display) {
  // A point one pixel inside the display's corner names its monitor without touching the
  // neighbour's edge.
  if (display) {
    return map_framework_error(
        window.fullscreen_at(static_cast<double>(display->left) + 1.0, static_cast<double>(display->top) + 1.0));
  }
  return map_framework_error(window.leave_fullscreen());
}

Status place_presentation_windows(platform::App& app) {
  auto displays = refresh_display_choice(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  auto snapshot = presentation_snapshot(app);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (!snapshot->slides_ready || !snapshot->presenter_ready) return {};

  auto slides = app.get_window(kSlidesLabel);
  if (!slides) return std::unexpected(std::string(kSlideWindowUnavailable));
  auto presenter = app.get_window(kPresenterLabel);
  if (!presenter) return std::unexpected(std::string(kNotesWindowUnavailable));

  const auto slide_display = find_display(*displays, snapshot->slide_display);
  if (!slide_display) return std::unexpected(std::string(kDisplayDisconnected));
  const auto notes_display = find_display(*displays, snapshot->notes_display);

  // Both leave full screen first, so neither is moved while it still covers a display.
  if (auto s = apply_fullscreen(*slides, std::nullopt); !s) return s;
  if (auto s = apply_fullscreen(*presenter, std::nullopt); !s) return s;
  if (auto s = map_framework_error(presenter->set_decorations(false)); !s) return s;
  if (notes_display) {
    if (auto s = apply_fullscreen(*presenter, notes_display); !s) return s;
    if (auto s = show_presentation_window(app, *presenter, *snapshot); !s)
      return std::unexpected(std::move(s.error().text));
  } else {
    // With a single display the speaker view has nowhere of its own to go.
    if (auto s = map_framework_error(presenter->hide()); !s) return s;
  }
  if (snapshot->fullscreen) {
    if (auto s = apply_fullscreen(*slides, slide_display); !s) return s;
  }
  if (auto s = show_presentation_window(app, *slides, *snapshot); !s)
    return std::unexpected(std::move(s.error().text));

  if (auto home = app.get_window(kHomeLabel)) (void)home->hide();
  (void)(notes_display ? presenter : slides)->focus();
  return {};
}

}  // namespace vorla_presenter
