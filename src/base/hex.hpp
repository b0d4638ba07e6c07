#pragma once
// Hexadecimal digits: the program's one table of them. Any thread.

#include <cstdint>
#include <string>

namespace vorla_presenter::base {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// The digit of the low four bits of `value`; upper-case letters for `upper`.
constexpr char hex_digit(unsigned value, bool upper = false) {
  const char digit = kHexDigits[value & 0xF];
  return upper && digit >= 'a' ? static_cast<char>(digit - 'a' + 'A') : digit;
}

// Two digits per byte, high nibble first.
inline void append_hex_byte(std::string& out, std::uint8_t byte, bool upper = false) {
  out.push_back(hex_digit(byte >> 4, upper));
  out.push_back(hex_digit(byte, upper));
}

}  // namespace vorla_presenter::base
