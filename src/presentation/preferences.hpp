#pragma once
// The saved display choice: displays.json in the per-user configuration folder.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "presentation/state.hpp"

namespace vorla_presenter {

// displays.json in the per-user configuration folder.
struct DisplayPreferences {
  std::optional<std::string> display;        // slides
  std::optional<std::string> notes_display;  // presenter ("notesDisplay")
};
std::string write_display_preferences(const DisplayPreferences& preferences);
std::optional<DisplayPreferences> read_display_preferences(std::string_view text);
// A failed save in two texts: `detail` names the local path (standard error, the home window);
// `for_page` leaves it out, for a remote page must not learn the user's folders.
struct SaveFailure {
  std::string detail;
  std::string for_page;
};
std::expected<void, SaveFailure> save_display_preferences_detailed(platform::App& app);
// The detailed text on failure.
Status save_display_preferences(platform::App& app);
DisplayPreferences load_display_preferences(platform::App& app);

}  // namespace vorla_presenter
