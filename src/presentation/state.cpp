#include "presentation/state.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/debug_log.hpp"

namespace vorla_presenter {

namespace {

constexpr int kCloseLooks = 100;
constexpr auto kCloseLookInterval = std::chrono::milliseconds(20);

std::string unavailable() { return std::string(kStateUnavailable); }

// One locked section on the open presentation: poisoned and empty states are refused before `change`
// sees the record.
template <class Change>
Status change_presentation(platform::App& app, Change&& change) {
  auto guard = map_lock_error(app.state<Runtime>().lock());
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto& presentation = guard->presentation();
  if (!presentation) return std::unexpected(std::string(kNoPresentation));
  std::forward<Change>(change)(*presentation);
  return {};
}

// Destroying (not closing) keeps the close-request handler, which ends the program, out of it.
void destroy_if_present(platform::App& app, std::string_view label) {
  if (auto window = app.get_window(label)) (void)window->destroy();
}

void destroy_presentation_windows(platform::App& app) {
  destroy_if_present(app, "slides");
  destroy_if_present(app, "presenter");
}

}  // namespace

// ---- Runtime ----

Runtime::Guard::Guard(Runtime* runtime)
    : runtime_(runtime), lock_(runtime->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

Runtime::Guard::Guard(Guard&& other) noexcept
    : runtime_(std::exchange(other.runtime_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

Runtime::Guard::~Guard() {
  // Leaving the section because of an exception means the record may be half changed: nobody may
  // trust it again.
  if (runtime_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    runtime_->poisoned_.store(true);
    platform::debug_log("presenter state poisoned: an exception left its locked section");
  }
}

std::optional<ActivePresentation>& Runtime::Guard::presentation() { return runtime_->presentation_; }

std::expected<Runtime::Guard, Runtime::Poisoned> Runtime::lock() {
  Guard guard(this);
  if (poisoned_.load()) return std::unexpected(Poisoned{});  // the guard releases the lock here
  return guard;
}

bool Runtime::poisoned() const { return poisoned_.load(); }

// ---- error mappers ----

Result<Runtime::Guard> map_lock_error(std::expected<Runtime::Guard, Runtime::Poisoned> outcome) {
  if (!outcome) return std::unexpected(unavailable());
  return std::move(*outcome);
}

Status map_framework_error(Status outcome) { return outcome; }

// ---- operations ----

ActivePresentation clone_presentation(const ActivePresentation& presentation) {
  ActivePresentation copy;
  copy.url = presentation.url;
  copy.session = presentation.session;
  copy.displays = presentation.displays;
  copy.slide_display = presentation.slide_display;
  copy.notes_display = presentation.notes_display;
  copy.fullscreen = presentation.fullscreen;
  copy.presenter_ready = presentation.presenter_ready;
  copy.slides_ready = presentation.slides_ready;
  copy.shown = presentation.shown;
  copy.kept_choice = presentation.kept_choice;
  return copy;
}

DisplayChoice presenter_choice(const ActivePresentation& presentation) {
  if (presentation.kept_choice) return *presentation.kept_choice;
  return DisplayChoice{presentation.slide_display, presentation.notes_display};
}

namespace {

// The open presentation, copied by `copy` while the lock is held.
template <class Copy>
Result<ActivePresentation> read_presentation(platform::App& app, Copy copy) {
  auto guard = map_lock_error(app.state<Runtime>().lock());
  if (!guard) return std::unexpected(std::move(guard.error()));
  const auto& presentation = guard->presentation();
  if (!presentation) return std::unexpected(std::string(kNoPresentation));
  return copy(*presentation);
}

}  // namespace

Result<ActivePresentation> presentation_snapshot(platform::App& app) {
  return read_presentation(app, clone_presentation);
}

Result<ActivePresentation> presentation_identity(platform::App& app) {
  return read_presentation(app, [](const ActivePresentation& presentation) {
    ActivePresentation identity;
    identity.url = presentation.url;
    identity.session = presentation.session;
    return identity;
  });
}

namespace {

// The swap rule: the side that held `id` takes the other side's old display.
void choose_slide(DisplayChoice& choice, std::string id) {
  if (choice.notes && *choice.notes == id) choice.notes = choice.slide;
  choice.slide = std::move(id);
}

void choose_notes(DisplayChoice& choice, std::string id) {
  if (choice.slide && *choice.slide == id) choice.slide = choice.notes;
  choice.notes = std::move(id);
}

// A choice made with several displays starts from the presenter's own (kept) choice and becomes
// it; one made on a single display changes the stored ids and keeps the presenter's aside.
template <class Choose>
void change_choice(ActivePresentation& p, bool several_displays, Choose&& choose) {
  if (several_displays) {
    DisplayChoice choice = presenter_choice(p);
    std::forward<Choose>(choose)(choice);
    p.slide_display = std::move(choice.slide);
    p.notes_display = std::move(choice.notes);
    p.kept_choice.reset();
    return;
  }
  if (!p.kept_choice) p.kept_choice = DisplayChoice{p.slide_display, p.notes_display};
  DisplayChoice stored{std::move(p.slide_display), std::move(p.notes_display)};
  std::forward<Choose>(choose)(stored);
  p.slide_display = std::move(stored.slide);
  p.notes_display = std::move(stored.notes);
}

}  // namespace

Status set_slide_display(platform::App& app, std::string id, bool several_displays) {
  return change_presentation(app, [&id, several_displays](ActivePresentation& p) {
    change_choice(p, several_displays, [&id](DisplayChoice& choice) { choose_slide(choice, std::move(id)); });
  });
}

Status set_notes_display(platform::App& app, std::string id, bool several_displays) {
  return change_presentation(app, [&id, several_displays](ActivePresentation& p) {
    change_choice(p, several_displays, [&id](DisplayChoice& choice) { choose_notes(choice, std::move(id)); });
  });
}

Status apply_display_choice(platform::App& app, std::optional<std::string> slide, std::optional<std::string> notes,
                            bool several_displays) {
  return change_presentation(app, [&](ActivePresentation& p) {
    change_choice(p, several_displays, [&](DisplayChoice& choice) {
      if (slide) choice.slide = std::move(slide);
      if (notes) choice.notes = std::move(notes);
    });
  });
}

Status clear_fullscreen(platform::App& app) {
  return change_presentation(app, [](ActivePresentation& p) { p.fullscreen = false; });
}

Status mark_window_ready(platform::App& app, bool is_presenter) {
  return change_presentation(app, [is_presenter](ActivePresentation& p) {
    if (is_presenter)
      p.presenter_ready = true;
    else
      p.slides_ready = true;
  });
}

void close_presentation(platform::App& app) {
  {
    // A poisoned record is left alone; the windows still go.
    auto guard = app.state<Runtime>().lock();
    if (guard) guard->presentation().reset();
  }
  destroy_presentation_windows(app);
}

std::expected<void, NotShown> show_presentation_window(platform::App& app, platform::Window& window,
                                                       const ActivePresentation& built_for) {
  {
    auto guard = map_lock_error(app.state<Runtime>().lock());
    if (!guard) return std::unexpected(NotShown{true, std::move(guard.error())});
    auto& presentation = guard->presentation();
    if (!presentation) return std::unexpected(NotShown{true, std::string(kNoPresentation)});
    // A window of a talk that was closed, or replaced, stays hidden: its destruction is on its way,
    // and its talk must not be confused with the open one. Looked up under the lock, so no launch
    // can replace the window between the look and the mark.
    const bool current = app.get_window(window.label()).get() == &window;
    if (!current || presentation->url != built_for.url || presentation->session != built_for.session)
      return std::unexpected(NotShown{true, std::string(kNotPartOfPresentation)});
    presentation->shown = true;
  }
  if (auto shown = map_framework_error(window.show()); !shown)
    return std::unexpected(NotShown{false, std::move(shown.error())});
  return {};
}

UnshownClose close_unshown_presentation(platform::App& app) {
  {
    auto guard = map_lock_error(app.state<Runtime>().lock());
    if (!guard || !guard->presentation()) return UnshownClose::NoTalk;
    if (guard->presentation()->shown) return UnshownClose::OnScreen;
    guard->presentation().reset();
  }
  destroy_presentation_windows(app);
  return UnshownClose::Closed;
}

Status wait_for_previous_presentation(platform::App& app) {
  for (int looks = 0; looks < kCloseLooks; ++looks) {
    if (!app.get_window("slides") && !app.get_window("presenter")) return {};
    std::this_thread::sleep_for(kCloseLookInterval);
  }
  return std::unexpected(std::string(kStillClosing));
}

}  // namespace vorla_presenter
