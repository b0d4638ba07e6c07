#pragma once
// Building blocks shared by the URL parser's translation units. Not part of the public API.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorla_presenter::url::detail {

// Percent-encode sets, one bit each. A code point below U+0020, U+007F and every non-ASCII code
// point are in all of them.
enum EncodeSet : std::uint8_t {
  kC0Control = 1,
  kFragment = 2,
  kQuery = 4,
  kSpecialQuery = 8,
  kPath = 16,
  kUserinfo = 32,
  kComponent = 64,
  kFormUrlencoded = 128,
};

// Appends `input` UTF-8 percent-encoded with `set`. Input that is not valid UTF-8 is read the way a
// UTF-8 decoder reads it: each ill-formed sequence stands for U+FFFD.
void percent_encode(std::string& out, std::string_view input, EncodeSet set);

// Appends `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// Appends the serialised host of `input`. Returns null on success, else a static error text
// (and `out` is left as it was).
const char* parse_host(std::string& out, std::string_view input, bool not_special);

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kInvalidDomainCharacter = "invalid domain character";
inline constexpr const char* kInvalidIdn = "invalid international domain name";
inline constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6 = "invalid IPv6 address";

// Appends the decimal digits of `value` (ports, IPv4 parts).
inline void append_decimal(std::string& out, unsigned value) {
  char buf[10];
  std::size_t pos = sizeof(buf);
  do {
    buf[--pos] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(buf + pos, sizeof(buf) - pos);
}

}  // namespace vorla_presenter::url::detail
