#pragma once
// The page-side hints that name a display: JSON in the query values `slideDisplay` /
// `notesDisplay`, matched against the connected displays.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/state.hpp"

namespace vorla_presenter {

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

}  // namespace vorla_presenter
