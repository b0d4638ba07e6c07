#include "launcher/uuid.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/hex.hpp"
#include "base/random.hpp"

namespace vorla_presenter {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads exactly 32 hexadecimal digits, skipping the hyphens of the 8-4-4-4-12 form when `hyphens`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  Uuid::Bytes bytes{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') {
        return std::nullopt;
      }
      ++pos;
    }
    const int high = hex_value(text[pos]);
    const int low = hex_value(text[pos + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    pos += 2;
  }
  return Uuid(bytes);
}

// Kernel randomness drawn in blocks: one system call per UUID would cost more than the rest of a
// link's validation. The block is per thread (no lock), and a forked child starts afresh rather
// than repeating its parent's identifiers.
struct RandomPool {
  std::array<std::uint8_t, 512> bytes{};
  std::size_t used = sizeof bytes;
};
thread_local RandomPool pool;

void take_random(std::uint8_t* out, std::size_t size) {
  static std::once_flag fork_handler;
  std::call_once(fork_handler, [] { ::pthread_atfork(nullptr, nullptr, [] { pool.used = pool.bytes.size(); }); });
  if (pool.bytes.size() - pool.used < size) {
    base::fill_random(pool.bytes.data(), pool.bytes.size());
    pool.used = 0;
  }
  std::memcpy(out, pool.bytes.data() + pool.used, size);
  std::memset(pool.bytes.data() + pool.used, 0, size);  // handed out once only
  pool.used += size;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return std::nullopt;
      }
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with("urn:uuid:")) {
        return std::nullopt;
      }
      return parse_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

Uuid Uuid::new_v4() {
  Bytes bytes;
  take_random(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::string Uuid::hyphenated() const {
  char text[36];
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text[pos++] = '-';
    }
    text[pos++] = base::hex_digit(bytes_[i] >> 4);
    text[pos++] = base::hex_digit(bytes_[i]);
  }
  return std::string(text, sizeof text);
}

}  // namespace vorla_presenter
