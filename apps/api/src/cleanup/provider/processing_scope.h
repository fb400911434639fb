#pragma once
// The processing attempt a thread is working for: a text-model call made inside a scope writes its
// timings and token counts into that attempt's diagnostics; outside any scope nothing is written.
#include <functional>
#include <mutex>

#include "cleanup/modes/store/diagnostics.h"

namespace quorin::api {

class ProcessingScope {
 public:
  // Installs the scope on the calling thread until it is dropped; `lock` guards `diagnostics`.
  ProcessingScope(std::mutex& lock, modes::Diagnostics& diagnostics);
  ~ProcessingScope();
  ProcessingScope(const ProcessingScope&) = delete;
  ProcessingScope& operator=(const ProcessingScope&) = delete;

  // Runs `change` on the current scope's diagnostics under its lock; false when there is none.
  static bool update(const std::function<void(modes::Diagnostics&)>& change);

 private:
  std::mutex& lock_;
  modes::Diagnostics& diagnostics_;
  ProcessingScope* outer_;
};

// Runs `body` inside a scope over `diagnostics`.
template <class F>
auto with_processing_scope(std::mutex& lock, modes::Diagnostics& diagnostics, F&& body) {
  ProcessingScope scope(lock, diagnostics);
  return std::forward<F>(body)();
}

}  // namespace quorin::api
