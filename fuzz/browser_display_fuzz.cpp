// A page's display hint on arbitrary text: read alone, then matched, as a query value of the
// presentation address, against a few monitor layouts (none, one, a mixed-scale row, and one with
// extreme positions and sizes). A match always names a connected display.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "presentation/displays.hpp"
#include "presentation/hints.hpp"
#include "url/encoding.hpp"

namespace vp = vorla_presenter;
namespace url = vorla_presenter::url;

namespace {

vp::DisplayInfo display(std::string label, std::int32_t left, std::int32_t top, std::uint32_t width,
                        std::uint32_t height, double scale) {
  vp::DisplayInfo d;
  d.id = std::to_string(left) + ":" + std::to_string(top) + ":" + label;
  d.label = std::move(label);
  d.left = left;
  d.top = top;
  d.width = width;
  d.height = height;
  d.scale = scale;
  return d;
}

const std::vector<std::vector<vp::DisplayInfo>>& layouts() {
  static const std::vector<std::vector<vp::DisplayInfo>> list{
      {},
      {display("DP-1", 0, 0, 1920, 1080, 1.0)},
      {display("DP-1", 0, 0, 3840, 2160, 2.0), display("HDMI-1", 3840, 0, 1920, 1080, 1.0),
       display("Display 3", -1280, 200, 1280, 1024, 1.25)},
      {display("A", INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX, 0.5),
       display("B", INT32_MAX, INT32_MAX, 0, 0, 3.0), display("C", 0, 0, 1, 1, 1.0), display("D", 0, 0, 1, 1, 1.0)},
  };
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorla_presenter::fuzz::as_text(data, size);
  if (const auto hint = vp::read_browser_display(text)) {
    // Numbers only ever come from JSON text, which has no NaN or infinity.
    FUZZ_CHECK(std::isfinite(hint->left) && std::isfinite(hint->top));
    FUZZ_CHECK(std::isfinite(hint->width) && std::isfinite(hint->height));
  }

  const auto address = url::Url::parse("https://vorla.example/projects/abc/present?slideDisplay=" +
                                       url::form_urlencoded_byte_serialize(text));
  FUZZ_CHECK(address.has_value());
  for (const auto& displays : layouts()) {
    const auto id = vp::match_browser_display(*address, "slideDisplay", displays);
    if (!id) continue;
    FUZZ_CHECK(vp::display_list_has_id(displays, *id));
  }
  return 0;
}
