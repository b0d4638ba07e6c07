#pragma once
// UUIDs as presentation session identifiers: parsing the four standard text forms, making random
// version-4 identifiers, and writing the hyphenated lower-case form. Safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorla_presenter {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  Uuid() = default;  // the nil UUID
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form, that form inside braces, or it
  // after the lower-case prefix "urn:uuid:". Digits of either case; version and variant bits are
  // not examined.
  static std::optional<Uuid> parse(std::string_view text);

  // A random version-4 UUID from the operating system's random source.
  static Uuid new_v4();

  const Bytes& bytes() const { return bytes_; }

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
  std::string hyphenated() const;

  friend bool operator==(const Uuid& a, const Uuid& b) = default;

 private:
  Bytes bytes_{};
};

}  // namespace vorla_presenter
