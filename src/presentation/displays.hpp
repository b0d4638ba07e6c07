#pragma once
// The display model: connected monitors as DisplayInfo values named by text ids, the choice of
// the slide and notes displays, and the page-side hints that name a display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "presentation/state.hpp"

namespace vorla_presenter {

inline constexpr std::string_view kPresenterClosing = "Presenter is closing";
inline constexpr std::string_view kNoDisplay = "No display is connected";

// Monitors through the window "home", in enumeration order.
Result<std::vector<DisplayInfo>> list_displays(platform::App& app);
// The two displays a choice comes to on the connected displays (both absent for an empty list).
DisplayChoice resolve_display_choice(const std::vector<DisplayInfo>& displays, const DisplayChoice& choice);
// Re-resolves both chosen ids against the connected displays and stores list and ids.
Result<std::vector<DisplayInfo>> refresh_display_choice(platform::App& app);
nlohmann::json screens_to_json(const std::vector<DisplayInfo>& displays);
bool display_lists_differ(const std::vector<DisplayInfo>& a, const std::vector<DisplayInfo>& b);
std::vector<DisplayInfo> clone_display_list(const std::vector<DisplayInfo>& displays);
bool display_list_has_id(const std::vector<DisplayInfo>& displays, std::string_view id);
std::optional<DisplayInfo> take_display_by_id(std::vector<DisplayInfo>&& displays, const std::optional<std::string>& id);

// Page display hints carried as JSON in the query values `slideDisplay` / `notesDisplay`.
struct BrowserDisplay {
  double left = 0, top = 0, width = 0, height = 0;
  std::uint64_t index = 0, count = 0;
};
std::optional<BrowserDisplay> read_browser_display(std::string_view text);
// IEEE 754 totalOrder: -NaN < -inf < negatives < -0 < +0 < positives < +inf < +NaN.
bool total_order_less(double a, double b);
// Stable, by (left / scale, top / scale), each compared in totalOrder.
void sort_displays_by_logical_origin(std::vector<const DisplayInfo*>& references);
std::optional<std::string> match_browser_display(const url::Url& address, std::string_view key,
                                                 const std::vector<DisplayInfo>& displays);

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
