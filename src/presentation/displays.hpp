#pragma once
// The display model: connected monitors as DisplayInfo values named by text ids, and the choice
// of the slide and notes displays.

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

}  // namespace vorla_presenter
