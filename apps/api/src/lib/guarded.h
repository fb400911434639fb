#pragma once
// A value behind a mutex that stays broken once a holder failed while holding it, so its users
// skip their work from then on instead of trusting half-changed state.
#include <mutex>
#include <utility>

namespace quorin::api {

template <class T>
class Guarded {
 public:
  // Runs `f(value)` under the lock. False when the lock was already broken or `f` threw
  // (which breaks it). Never throws.
  template <class F>
  bool with(F&& f) noexcept {
    try {
      std::lock_guard lock(m_);
      if (broken_) return false;
      try {
        std::forward<F>(f)(value_);
        return true;
      } catch (...) {
        broken_ = true;
        return false;
      }
    } catch (...) {
      return false;  // the mutex itself could not be taken
    }
  }

 private:
  std::mutex m_;
  bool broken_{false};
  T value_{};
};

}  // namespace quorin::api
