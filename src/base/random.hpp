#pragma once
// The program's one source of randomness: the kernel's CSPRNG. Session identifiers and the
// windows' message tokens must never be predictable, so there is no weaker fallback: without a
// source the process ends. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorla_presenter::base {

void fill_random(std::uint8_t* out, std::size_t size);
// `bytes` random bytes as lower-case hexadecimal.
std::string random_hex_token(std::size_t bytes);

}  // namespace vorla_presenter::base
