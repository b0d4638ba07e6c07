// displays.json on arbitrary text. Whatever reads is written back in the program's own form, and
// that form reads back to the same choice and is written identically again.

#include "fuzz_check.hpp"
#include "presentation/preferences.hpp"

namespace vp = vorla_presenter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto preferences = vp::read_display_preferences(vorla_presenter::fuzz::as_text(data, size));
  if (!preferences) return 0;
  const std::string written = vp::write_display_preferences(*preferences);
  const auto again = vp::read_display_preferences(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->display == preferences->display);
  FUZZ_CHECK(again->notes_display == preferences->notes_display);
  FUZZ_CHECK(vp::write_display_preferences(*again) == written);
  return 0;
}
