// Page display hints: the page side describes the screen it wants in the query of the presentation
// address, in physical or logical pixels, plus its position among the page side's screens.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "json/records.hpp"
#include "presentation/hints.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {

namespace {

// A page side never describes more screens than this.
constexpr std::uint64_t kMaxScreens = 32;
constexpr double kTolerance = 2.0;

constexpr std::array<json::FieldSpec, 6> kBrowserDisplayFields{{
    {"left"},
    {"top"},
    {"width"},
    {"height"},
    {"index"},
    {"count"},
}};

// NaN differences compare false, so they never count as close.
bool close(double a, double b) { return std::fabs(a - b) <= kTolerance; }

bool physical_match(const DisplayInfo& d, const BrowserDisplay& hint) {
  return close(static_cast<double>(d.left), hint.left) && close(static_cast<double>(d.top), hint.top) &&
         close(static_cast<double>(d.width), hint.width) && close(static_cast<double>(d.height), hint.height);
}

bool logical_match(const DisplayInfo& d, const BrowserDisplay& hint) {
  return close(static_cast<double>(d.left) / d.scale, hint.left) &&
         close(static_cast<double>(d.top) / d.scale, hint.top) &&
         close(static_cast<double>(d.width) / d.scale, hint.width) &&
         close(static_cast<double>(d.height) / d.scale, hint.height);
}

// Maps a double onto an unsigned key whose integer order is IEEE 754 totalOrder: negative values
// (sign bit set) have all bits flipped so larger magnitudes come first; non-negative ones get the
// sign bit set so they follow every negative value.
std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

}  // namespace

bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

std::optional<BrowserDisplay> read_browser_display(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::nullopt;
  auto fields = json::read_record(*document, "struct BrowserDisplay", kBrowserDisplayFields);
  if (!fields) return std::nullopt;
  const auto& f = *fields;
  auto left = json::read_f64(*f[0]);
  auto top = json::read_f64(*f[1]);
  auto width = json::read_f64(*f[2]);
  auto height = json::read_f64(*f[3]);
  auto index = json::read_u64(*f[4]);
  auto count = json::read_u64(*f[5]);
  if (!left || !top || !width || !height || !index || !count) return std::nullopt;
  return BrowserDisplay{*left, *top, *width, *height, *index, *count};
}

void sort_displays_by_logical_origin(std::vector<const DisplayInfo*>& references) {
  std::stable_sort(references.begin(), references.end(), [](const DisplayInfo* a, const DisplayInfo* b) {
    const double ax = static_cast<double>(a->left) / a->scale;
    const double bx = static_cast<double>(b->left) / b->scale;
    const auto kax = total_order_key(ax);
    const auto kbx = total_order_key(bx);
    if (kax != kbx) return kax < kbx;
    return total_order_less(static_cast<double>(a->top) / a->scale, static_cast<double>(b->top) / b->scale);
  });
}

std::optional<std::string> match_browser_display(const url::Url& address, std::string_view key,
                                                 const std::vector<DisplayInfo>& displays) {
  // Only the first pair with the key counts, even when it is unreadable.
  const auto pairs = url::form_urlencoded_parse(address.query().value_or(std::string_view{}));
  auto pair = std::find_if(pairs.begin(), pairs.end(), [key](const url::QueryPair& p) { return p.first == key; });
  if (pair == pairs.end()) return std::nullopt;
  auto hint = read_browser_display(pair->second);
  if (!hint) return std::nullopt;
  if (hint->count > kMaxScreens || hint->index >= hint->count) return std::nullopt;
  if (displays.empty()) return std::nullopt;

  for (const auto& display : displays)
    if (physical_match(display, *hint) || logical_match(display, *hint)) return display.id;

  // No rectangle fits: trust the position only when both sides count the same screens.
  if (displays.size() != hint->count) return std::nullopt;
  std::vector<const DisplayInfo*> references;
  references.reserve(displays.size());
  for (const auto& display : displays) references.push_back(&display);
  sort_displays_by_logical_origin(references);
  return references[static_cast<std::size_t>(hint->index)]->id;
}

}  // namespace vorla_presenter
