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

// Whether the window stands full screen on `display` as the window system reports it, or is on
// its way there: a request of the program's own the window manager has yet to answer puts it
// there. A window the manager moved elsewhere by itself (its monitor went and came back, say) is
// not in place, whatever the program asked of it before.
bool full_screen_on(platform::Window& window, const DisplayInfo& display) {
  auto placed = window.placement();
  if (!placed) return false;
  const auto on = [&display](const std::optional<platform::Monitor>& monitor) {
    return monitor && monitor->x == display.left && monitor->y == display.top;
  };
  if (placed->settling) return on(placed->heading);
  return placed->visible && placed->fullscreen && on(placed->monitor);
}

}  // namespace

bool windows_in_place(platform::App& app, const ActivePresentation& presentation,
                      const std::vector<DisplayInfo>& displays) {
  if (!presentation.slides_ready || !presentation.presenter_ready) return true;
  const auto slide_display = find_display(displays, presentation.slide_display);
  if (presentation.fullscreen && slide_display) {
    auto slides = app.get_window(kSlidesLabel);
    if (slides && !full_screen_on(*slides, *slide_display)) return false;
  }
  if (const auto notes_display = find_display(displays, presentation.notes_display)) {
    auto presenter = app.get_window(kPresenterLabel);
    if (presenter && !full_screen_on(*presenter, *notes_display)) return false;
  }
  return true;
}

Status place_if_changed(platform::App& app, const ActivePresentation& before, const ActivePresentation& after,
                        const std::vector<DisplayInfo>& displays) {
  if (after.slide_display != before.slide_display || after.notes_display != before.notes_display ||
      display_lists_differ(after.displays, before.displays) || !windows_in_place(app, after, displays))
    return place_presentation_windows(app);
  return {};
}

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

  // A window already full screen on its display stays as it is. Taking it out and back would
  // resize its web view twice for nothing: a flicker on screen, and a page that has not painted
  // yet may never reach the screen at all (a PDF talk's windows are full screen before their
  // pages have loaded).
  const bool slides_in_place = snapshot->fullscreen && full_screen_on(*slides, *slide_display);
  const bool presenter_in_place = notes_display && full_screen_on(*presenter, *notes_display);

  // Both leave full screen first, so neither is moved while it still covers a display.
  if (!slides_in_place) {
    if (auto s = apply_fullscreen(*slides, std::nullopt); !s) return s;
  }
  if (!presenter_in_place) {
    if (auto s = apply_fullscreen(*presenter, std::nullopt); !s) return s;
  }
  if (auto s = map_framework_error(presenter->set_decorations(false)); !s) return s;
  if (notes_display) {
    if (!presenter_in_place) {
      if (auto s = apply_fullscreen(*presenter, notes_display); !s) return s;
    }
    if (auto s = show_presentation_window(app, *presenter, *snapshot); !s)
      return std::unexpected(std::move(s.error().text));
  } else {
    // With a single display the speaker view has nowhere of its own to go.
    if (auto s = map_framework_error(presenter->hide()); !s) return s;
  }
  if (snapshot->fullscreen && !slides_in_place) {
    if (auto s = apply_fullscreen(*slides, slide_display); !s) return s;
  }
  if (auto s = show_presentation_window(app, *slides, *snapshot); !s)
    return std::unexpected(std::move(s.error().text));

  if (auto home = app.get_window(kHomeLabel)) (void)home->hide();
  (void)(notes_display ? presenter : slides)->focus();
  return {};
}

}  // namespace vorla_presenter
