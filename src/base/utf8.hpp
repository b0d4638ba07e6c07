#pragma once
// UTF-8 as RFC 3629 has it (no overlong forms, no surrogates, nothing above U+10FFFF): the
// program's one reading of it, for the JSON reader and writer, the URL parser and the display
// preferences file. Any thread.

#include <cstddef>
#include <string_view>

namespace vorla_presenter::base {

struct Utf8Sequence {
  std::size_t length = 1;
  bool well_formed = true;
};

// The sequence that starts at `text[at]` (at < text.size()). An ill-formed one has the length of its
// maximal subpart, at least 1: the bytes a UTF-8 decoder reads before it reports the error and
// replaces them by one U+FFFD.
constexpr Utf8Sequence utf8_sequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {};
  std::size_t trailing = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte; 0x80-0xBF for the others
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t next = at + 1;
  for (std::size_t k = 0; k < trailing; ++k, ++next) {
    if (next >= text.size()) return {next - at, false};
    const auto byte = static_cast<unsigned char>(text[next]);
    if (byte < low || byte > high) return {next - at, false};
    low = 0x80;
    high = 0xBF;
  }
  return {next - at, true};
}

constexpr bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = utf8_sequence(text, at);
    if (!sequence.well_formed) return false;
    at += sequence.length;
  }
  return true;
}

}  // namespace vorla_presenter::base
