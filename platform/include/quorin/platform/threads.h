#pragma once
// Threads with a chosen stack size, for work that needs more stack than a default thread has.
#include <cstddef>
#include <functional>

namespace quorin::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end.
// False when the thread cannot be created (then `work` has not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace quorin::platform
