#include "presentation/actions.hpp"

#include <optional>
#include <string>
#include <utility>

#include "presentation/displays.hpp"
#include "presentation/handlers.hpp"
#include "presentation/placement.hpp"
#include "presentation/preferences.hpp"
#include "presentation/windows.hpp"

namespace vorla_presenter {

namespace {

constexpr std::string_view kSelectedDisconnected = "The selected display disconnected";

nlohmann::json id_or_null(const std::optional<std::string>& id) {
  return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
}

// The page learns that the save failed, not where the file lives: the detailed text, with the
// local path, goes to standard error only.
ActionResult save_for_page(platform::App& app) {
  auto saved = save_display_preferences_detailed(app);
  if (saved) return nlohmann::json(nullptr);
  if (saved.error().detail != saved.error().for_page) write_error_line(saved.error().detail);
  return std::unexpected(std::move(saved.error().for_page));
}

// A launch can close the presentation a request was checked against, and open another, while the
// request runs: what the request does to the record or the windows must still be for its own.
bool is_unchanged(const ActivePresentation& now, const ActivePresentation& before) {
  return now.session == before.session && now.url == before.url;
}

Status mark_ready_if_unchanged(platform::App& app, const ActivePresentation& before, bool is_presenter) {
  auto guard = map_lock_error(app.state<Runtime>().lock());
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto& presentation = guard->presentation();
  if (!presentation) return std::unexpected(std::string(kNoPresentation));
  if (!is_unchanged(*presentation, before)) return std::unexpected(std::string(kNotPartOfPresentation));
  (is_presenter ? presentation->presenter_ready : presentation->slides_ready) = true;
  return {};
}

}  // namespace

ActionResult from_status(Status status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return nlohmann::json(nullptr);
}

ActionResult list_screens(platform::App& app, const ActivePresentation& before) {
  auto displays = refresh_display_choice(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  auto after = presentation_snapshot(app);
  if (!after) return std::unexpected(std::move(after.error()));
  // Windows move only when the displays or the choice changed, or one is not where the answer
  // says it is (the window manager moved it), so polling the list is cheap.
  if (auto placed = place_if_changed(app, before, *after, *displays); !placed)
    return std::unexpected(std::move(placed.error()));
  nlohmann::json reply = nlohmann::json::object();
  reply["screens"] = screens_to_json(*displays);
  reply["selected"] = id_or_null(after->slide_display);
  reply["presenterSelected"] = id_or_null(after->notes_display);
  return reply;
}

ActionResult choose_display(platform::App& app, std::string id, bool for_notes) {
  auto displays = list_displays(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  // The speaker view needs a display of its own, so one display offers it none.
  if ((for_notes && displays->size() < 2) || !display_list_has_id(*displays, id))
    return std::unexpected(std::string(kSelectedDisconnected));
  const bool several = displays->size() >= 2;
  auto chosen =
      for_notes ? set_notes_display(app, std::move(id), several) : set_slide_display(app, std::move(id), several);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (auto placed = place_presentation_windows(app); !placed) return std::unexpected(std::move(placed.error()));
  return save_for_page(app);
}

ActionResult toggle_fullscreen(platform::App& app) {
  {
    auto guard = map_lock_error(app.state<Runtime>().lock());
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& presentation = guard->presentation();
    if (!presentation) return std::unexpected(std::string(kNoPresentation));
    presentation->fullscreen = !presentation->fullscreen;
  }
  auto snapshot = presentation_snapshot(app);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto slides = app.get_window(kSlidesLabel);
  if (!slides) return std::unexpected(std::string(kSlideWindowUnavailable));
  if (!snapshot->fullscreen) return from_status(apply_fullscreen(*slides, std::nullopt));

  auto displays = list_displays(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  auto display = take_display_by_id(std::move(*displays), snapshot->slide_display);
  if (!display) return std::unexpected(std::string(kDisplayDisconnected));
  return from_status(apply_fullscreen(*slides, display));
}

ActionResult bring_presenter_forward(platform::App& app, const ActivePresentation& before) {
  auto presenter = app.get_window(kPresenterLabel);
  if (!presenter) return std::unexpected(std::string(kNotesWindowUnavailable));
  if (!before.notes_display) {
    // Sharing one display: the slides make room for the speaker view.
    if (auto slides = app.get_window(kSlidesLabel)) (void)apply_fullscreen(*slides, std::nullopt);
    if (auto cleared = clear_fullscreen(app); !cleared) return std::unexpected(std::move(cleared.error()));
  }
  if (auto shown = show_presentation_window(app, *presenter, before); !shown)
    return std::unexpected(std::move(shown.error().text));
  return from_status(map_framework_error(presenter->focus()));
}

ActionResult mark_ready(platform::App& app, const std::string& label, const ActivePresentation& before) {
  const bool is_presenter = label == kPresenterLabel;
  // Only the first ready counts: a reloaded presenter page must not build a second slides window.
  if (is_presenter ? before.presenter_ready : before.slides_ready) return nlohmann::json(nullptr);
  if (auto marked = mark_ready_if_unchanged(app, before, is_presenter); !marked)
    return std::unexpected(std::move(marked.error()));
  if (is_presenter) {
    auto snapshot = presentation_snapshot(app);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (!is_unchanged(*snapshot, before)) return std::unexpected(std::string(kNotPartOfPresentation));
    auto slides = open_presentation_window(app, kSlidesLabel, *snapshot);
    if (!slides) return std::unexpected(std::move(slides.error()));
    // A launch that closed this presentation while the window was being built destroyed the
    // windows it found before this one existed; left standing, it would show the old presentation
    // and keep the launch waiting for it to go.
    auto now = presentation_snapshot(app);
    if (!now || !is_unchanged(*now, before)) {
      (void)(*slides)->destroy();
      return std::unexpected(now ? std::string(kNotPartOfPresentation) : std::move(now.error()));
    }
  }
  if (auto placed = place_presentation_windows(app); !placed) return std::unexpected(std::move(placed.error()));
  return save_for_page(app);
}

ActionResult end_presentation(platform::App& app) {
  if (!app.request_exit(0)) app.exit_now(0);
  return nlohmann::json(nullptr);
}

}  // namespace vorla_presenter
