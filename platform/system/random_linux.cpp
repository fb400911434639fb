#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "quorin/platform/random.h"

namespace quorin::platform {

void fill_random(void* out, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    ssize_t got = ::getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    p += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace quorin::platform
