#pragma once
// Advice to the system about the program's own memory.
#include <cstddef>

namespace quorin::platform {

// Asks for a large buffer that is about to be filled to be backed by huge pages, so that filling
// it takes a small fraction of the page faults. Advice only: nothing changes where the system
// declines or the buffer is small (under 32 MiB).
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace quorin::platform
