#pragma once
// Random bytes from the operating system, for identifiers that must not repeat or be guessed.
#include <cstddef>

namespace quorin::platform {

// Fills `size` bytes. Ends the process when the system has no randomness to give: nothing
// sensible can go on without safe identifiers.
void fill_random(void* out, std::size_t size);

}  // namespace quorin::platform
