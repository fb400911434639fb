#pragma once
// Threads with a chosen stack size, for work that needs more stack than a default thread has, and
// the process-wide mark of the program's first thread.
#include <cstddef>
#include <functional>

namespace quorin::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end.
// False when the thread cannot be created (then `work` has not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// Names the calling thread for debuggers and process listings (at most 15 bytes are kept).
void name_current_thread(const char* name);

// The processors this process may run on; 0 when the system does not say.
int usable_processors();

}  // namespace quorin::platform
