/*
 * Builds the display list from the monitors reported through the "home" window and works out which
 * display shows the slides and which the notes. refresh_display_choice resolves the choice against
 * a snapshot without holding the lock. Under the runtime lock it resolves again if the presenter's
 * choice has changed since. It then stores the resolved ids, the list and the kept choice
 * together. The other helpers compare, serialize, copy and look up lists by display id.
 */
#include "presentation/displays.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorla_presenter {

namespace {

const DisplayInfo* find_by_id(const std::vector<DisplayInfo>& displays, std::string_view id) {
  for (const auto& display : displays)
    if (display.id == id) return &display;
  return nullptr;
}

const DisplayInfo* find_other_than(const std::vector<DisplayInfo>& displays, std::string_view id) {
  for (const auto& display : displays)
    if (display.id != id) return &display;
  return nullptr;
}

}  // namespace

// Notes go to the chosen id if it is connected, otherwise to the primary display, otherwise to the
// first display. Slides go to the chosen id, otherwise to the first display other than notes,
// otherwise to the notes display itself. Example: displays A (primary) and B, choice {slide A,
// notes none}. Notes resolves to A, slide stays A, and the clash then moves notes to B, giving {A,
// B}.
DisplayChoice resolve_display_choice(const std::vector<DisplayInfo>& displays, const DisplayChoice& choice) {
  if (displays.empty()) return {};
  const DisplayInfo* notes = choice.notes ? find_by_id(displays, *choice.notes) : nullptr;
  if (!notes) {
    auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.is_primary; });
    notes = primary != displays.end() ? &*primary : &displays.front();
  }
  const DisplayInfo* slide = choice.slide ? find_by_id(displays, *choice.slide) : nullptr;
  if (!slide) {
    slide = find_other_than(displays, notes->id);
    if (!slide) slide = notes;
  }
  // The slide display wins a clash. With only one display, find_other_than finds nothing, so notes
  // ends up absent.
  if (slide->id == notes->id) notes = find_other_than(displays, slide->id);
  return DisplayChoice{slide->id, notes ? std::optional<std::string>(notes->id) : std::nullopt};
}

Result<std::vector<DisplayInfo>> list_displays(platform::App& app) {
  // Monitors are asked through "home" only: the presentation windows come and go during a launch.
  auto home = app.get_window("home");
  if (!home) return std::unexpected(std::string(kPresenterClosing));
  auto primary = home->primary_monitor();
  if (!primary) return std::unexpected(std::move(primary.error()));
  auto monitors = home->available_monitors();
  if (!monitors) return std::unexpected(std::move(monitors.error()));

  std::vector<DisplayInfo> displays;
  displays.reserve(monitors->size());
  std::size_t n = 0;
  for (const auto& monitor : *monitors) {
    ++n;  // counts named monitors too, so "Display n" is the enumeration position
    DisplayInfo display;
    display.label = monitor.name ? *monitor.name : "Display " + std::to_string(n);
    // The id joins the origin and the label. An unnamed monitor at (1920, 0) that comes second in
    // the list gets "1920:0:Display 2".
    display.id = std::to_string(monitor.x) + ":" + std::to_string(monitor.y) + ":" + display.label;
    display.left = monitor.x;
    display.top = monitor.y;
    display.width = monitor.width;
    display.height = monitor.height;
    display.scale = monitor.scale;
    // The primary is matched by origin only. If the platform reports no primary monitor, no
    // display is marked primary.
    display.is_primary = primary->has_value() && (*primary)->x == monitor.x && (*primary)->y == monitor.y;
    displays.push_back(std::move(display));
  }
  return displays;
}

Result<std::vector<DisplayInfo>> refresh_display_choice(platform::App& app) {
  auto displays = list_displays(app);
  if (!displays) return displays;
  // list_displays may return an empty list. Here an empty list becomes the kNoDisplay error, so
  // the lock is never taken with nothing to store.
  if (displays->empty()) return std::unexpected(std::string(kNoDisplay));
  auto snapshot = presentation_snapshot(app);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));

  const DisplayChoice seen = presenter_choice(*snapshot);
  DisplayChoice resolved = resolve_display_choice(*displays, seen);
  auto copy = clone_display_list(*displays);
  // With one display the result is forced whatever was chosen: it is stored for placement, but
  // the presenter's choice is kept for when a second display is back.
  const bool forced = displays->size() < 2;

  auto guard = map_lock_error(app.state<Runtime>().lock());
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto& presentation = guard->presentation();
  if (!presentation) return std::unexpected(std::string(kNoPresentation));
  const DisplayChoice now = presenter_choice(*presentation);
  // A request may have chosen a display since the snapshot; what was worked out from the
  // snapshot would undo that choice, so the newer one is resolved instead.
  if (now != seen) resolved = resolve_display_choice(*displays, now);
  // While forced, only the first forced refresh records the choice. Later forced refreshes would
  // see the forced result and must not overwrite the presenter's earlier choice.
  if (forced) {
    if (!presentation->kept_choice) presentation->kept_choice = now;
  } else {
    // With two or more displays the resolved choice is the real one, so nothing is kept any more.
    presentation->kept_choice.reset();
  }
  presentation->slide_display = std::move(resolved.slide);
  presentation->notes_display = std::move(resolved.notes);
  presentation->displays = std::move(copy);
  return displays;
}

nlohmann::json screens_to_json(const std::vector<DisplayInfo>& displays) {
  auto screens = nlohmann::json::array();
  for (const auto& display : displays) {
    nlohmann::json screen = nlohmann::json::object();
    screen["id"] = display.id;
    screen["label"] = display.label;
    screen["left"] = display.left;
    screen["top"] = display.top;
    screen["width"] = display.width;
    screen["height"] = display.height;
    // JSON has no infinity or NaN.
    screen["scale"] = std::isfinite(display.scale) ? nlohmann::json(display.scale) : nlohmann::json(nullptr);
    screen["isPrimary"] = display.is_primary;
    screens.push_back(std::move(screen));
  }
  return screens;
}

// The comparison is by position. The same displays in a different order count as different.
bool display_lists_differ(const std::vector<DisplayInfo>& a, const std::vector<DisplayInfo>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    // Floating comparison on purpose: a NaN scale never equals anything, not even itself.
    if (x.id != y.id || x.label != y.label || x.left != y.left || x.top != y.top || x.width != y.width ||
        x.height != y.height || !(x.scale == y.scale) || x.is_primary != y.is_primary)
      return true;
  }
  return false;
}

// A plain copy of the vector, used to store a list separate from the one returned to the caller.
std::vector<DisplayInfo> clone_display_list(const std::vector<DisplayInfo>& displays) { return displays; }

bool display_list_has_id(const std::vector<DisplayInfo>& displays, std::string_view id) {
  return find_by_id(displays, id) != nullptr;
}

// Moves the first display with a matching id out of the consumed list. An absent id and an unknown
// id both give nullopt.
std::optional<DisplayInfo> take_display_by_id(std::vector<DisplayInfo>&& displays, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto it = std::find_if(displays.begin(), displays.end(), [&id](const DisplayInfo& d) { return d.id == *id; });
  if (it == displays.end()) return std::nullopt;
  return std::move(*it);
}

}  // namespace vorla_presenter
