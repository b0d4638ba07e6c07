/*
 * Fills buffers from the kernel's getrandom, retrying interrupted and partial reads, and turns
 * random bytes into lower-case hexadecimal tokens. /dev/urandom is read only when getrandom does
 * not exist; any other failure ends the process.
 */
#include "base/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/hex.hpp"

namespace vorla_presenter::base {

namespace {

// Reads until size bytes arrive; false when the device will not open, or a read fails or returns
// nothing.
bool fill_from_urandom(std::uint8_t* out, std::size_t size) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == size;
}

}  // namespace

// getrandom blocks only until the pool is first seeded at boot.
void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // The fallback fills only what getrandom had not yet filled; if it fails too, the process
      // aborts.
      if (errno == ENOSYS && fill_from_urandom(out + done, size - done)) {
        return;
      }
      // A session identifier must never be predictable; there is no sound way on.
      std::fputs("Vorla Presenter: no random source available\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

// Two hex digits per byte: 16 bytes give a 32-character token.
std::string random_hex_token(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  fill_random(random.data(), random.size());
  std::string token;
  token.reserve(bytes * 2);
  for (const std::uint8_t b : random) append_hex_byte(token, b);
  return token;
}

}  // namespace vorla_presenter::base
