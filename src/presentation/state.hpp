#pragma once
// The presenter state: the one record of the open presentation, under one short lock.

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace vorla_presenter {

using platform::Result;
using platform::Status;

inline constexpr std::string_view kStateUnavailable = "Presenter state unavailable";
inline constexpr std::string_view kNoPresentation = "No presentation is open";
inline constexpr std::string_view kStillClosing = "The previous presentation is still closing";
inline constexpr std::string_view kNotPartOfPresentation = "This window is not part of the active presentation";

// One connected monitor, as a plain value.
struct DisplayInfo {
  std::string id;     // "{left}:{top}:{label}"
  std::string label;  // monitor name, or "Display {n}" counted from 1 when unnamed
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool is_primary = false;
};

// The displays of the slides and of the speaker view, as display ids.
struct DisplayChoice {
  std::optional<std::string> slide;
  std::optional<std::string> notes;
  bool operator==(const DisplayChoice&) const = default;
};

struct ActivePresentation {
  url::Url url;
  std::string session;
  std::vector<DisplayInfo> displays;
  std::optional<std::string> slide_display;
  std::optional<std::string> notes_display;
  bool fullscreen = true;
  bool presenter_ready = false;
  bool slides_ready = false;
  // A window of the presentation has been shown (show_presentation_window): from then on a page
  // that fails to load no longer ends the talk.
  bool shown = false;
  // A single display forces the slides onto it and leaves the speaker view none. That is not the
  // presenter's choice: the last choice made with two or more displays waits here meanwhile, to
  // apply again once a second display is back and to be the one saved. Absent when
  // slide_display and notes_display are that choice themselves.
  std::optional<DisplayChoice> kept_choice;
};

// The presenter's own choice: the kept one, else the stored ids.
DisplayChoice presenter_choice(const ActivePresentation& presentation);

// A mutex around the optional open presentation. A fault (exception) that leaves a locked section
// poisons it for the rest of the process.
class Runtime {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    std::optional<ActivePresentation>& presentation();

   private:
    friend class Runtime;
    explicit Guard(Runtime* runtime);
    Runtime* runtime_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };
  struct Poisoned {};

  // Takes the lock; a poisoned lock is released at once and reported.
  std::expected<Guard, Poisoned> lock();
  bool poisoned() const;

 private:
  std::mutex mutex_;
  // Written under mutex_, read without it so poisoned() is safe even while this thread holds a Guard.
  std::atomic<bool> poisoned_ = false;
  std::optional<ActivePresentation> presentation_;  // guarded by mutex_
};

// Turns a poisoned lock into "Presenter state unavailable".
Result<Runtime::Guard> map_lock_error(std::expected<Runtime::Guard, Runtime::Poisoned> outcome);
// Platform failures pass their own text on unchanged.
Status map_framework_error(Status outcome);

ActivePresentation clone_presentation(const ActivePresentation& presentation);
Result<ActivePresentation> presentation_snapshot(platform::App& app);
// Only what the membership checks compare (the address and the session), for a relay: the rest of
// the record (the displays, the choice) stays behind.
Result<ActivePresentation> presentation_identity(platform::App& app);
// `several_displays`: the choice is made while two or more displays are connected. Only such a
// choice replaces the presenter's; one made on a single display changes the stored ids alone.
Status set_slide_display(platform::App& app, std::string id, bool several_displays = true);
Status set_notes_display(platform::App& app, std::string id, bool several_displays = true);
Status apply_display_choice(platform::App& app, std::optional<std::string> slide, std::optional<std::string> notes,
                            bool several_displays = true);
Status clear_fullscreen(platform::App& app);
Status mark_window_ready(platform::App& app, bool is_presenter);
// Clears the state (unless poisoned) and posts destroy requests for "slides" then "presenter".
void close_presentation(platform::App& app);
// Why show_presentation_window left a window as it was.
struct NotShown {
  // The window is not one of the open talk (none is open, another is, or a newer window has its
  // label): nothing was marked or shown. Otherwise the talk counts as shown and showing failed.
  bool refused = false;
  std::string text;  // kNoPresentation, kNotPartOfPresentation, kStateUnavailable or the platform's
};
// The one way a presentation window comes on screen. `built_for` is the talk the window was built
// for (its address and session are compared). Only while that talk is the open one and `window` is
// the current window of its label is the talk marked shown, and then the window is shown; from
// then on a page that fails to load no longer ends the talk.
std::expected<void, NotShown> show_presentation_window(platform::App& app, platform::Window& window,
                                                       const ActivePresentation& built_for);
// What close_unshown_presentation came to.
enum class UnshownClose {
  Closed,   // closed, as close_presentation does
  OnScreen, // a window of it has been shown: it goes on
  NoTalk,   // no presentation is open (or the state is poisoned)
};
// Closes the presentation only while none of its windows has been shown. Under one lock with the
// marking in show_presentation_window, so a window is either shown with its talk going on or its
// talk closed, never both.
UnshownClose close_unshown_presentation(platform::App& app);
// Blocking: at most 100 looks, 20 ms apart, until neither presentation window exists.
Status wait_for_previous_presentation(platform::App& app);

}  // namespace vorla_presenter
