#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "quorin/platform/memory.h"

namespace quorin::platform {

void advise_huge_pages(void* data, std::size_t bytes) {
  // A buffer of a few huge pages gains little, and each of them may wait for the kernel to
  // assemble it.
  constexpr std::size_t kWorthIt = std::size_t{32} << 20;
  if (bytes < kWorthIt) return;
  // The advice is given per whole page, so only the pages inside the buffer are named.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const auto first = (start + page - 1) / page * page;
  const auto end = (start + bytes) / page * page;
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace quorin::platform
