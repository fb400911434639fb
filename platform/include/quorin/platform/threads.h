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

// Asks the scheduler for short time slices for the calling thread and for the threads and
// processes it starts from then on: on a busy machine they are run soon after they wake, ahead of
// work that runs long, with no larger share of the processors and no privilege. Without the
// kernel's support it changes nothing.
void prefer_short_slices();

// Gives the calling thread the scheduler's default slices again (heavy work in a child process).
// Safe between fork and exec.
void use_default_slices();

}  // namespace quorin::platform
