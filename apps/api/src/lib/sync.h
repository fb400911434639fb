#pragma once
// Concurrency primitives: threads and blocking calls, never waiting where the rules say "try".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

#include "lib/result.h"

namespace quorin {

// Counting semaphore used only through non-waiting attempts. Permits go back when dropped.
class TrySemaphore {
  struct State {
    std::mutex m;
    std::uint64_t available;
  };

 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      release();
      state_ = std::move(o.state_);
      count_ = o.count_;
      return *this;
    }
    ~Permit() { release(); }
    explicit operator bool() const { return state_ != nullptr; }
    void release();

   private:
    friend class TrySemaphore;
    Permit(std::shared_ptr<State> s, std::uint64_t n) : state_(std::move(s)), count_(n) {}
    std::shared_ptr<State> state_;
    std::uint64_t count_{0};
  };

  explicit TrySemaphore(std::uint64_t permits) : state_(std::make_shared<State>()) { state_->available = permits; }
  std::optional<Permit> try_acquire(std::uint64_t n = 1);
  std::uint64_t available() const;

 private:
  std::shared_ptr<State> state_;
};

// A mutex handed out in arrival order, meant to be held across file work.
class FifoMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_{0};
  std::uint64_t serving_{0};
};

// Read-write lock with non-waiting attempts (try_lock, try_lock_shared).
using RwLock = std::shared_mutex;

// One stored wake-up: a notify with no waiter is kept for the next wait.
class Notify {
 public:
  void notify_one();
  // Waits for a wake-up; false when the token asked to stop or the time ran out.
  bool wait(std::stop_token stop, std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  bool permit_{false};
};

// Broadcast channel: every receiver sees every value sent after it subscribed; one that falls
// more than `capacity` behind loses the oldest and is told how many.
template <class T>
class Broadcast {
  struct State {
    std::mutex m;
    std::condition_variable_any cv;
    std::deque<T> items;
    std::uint64_t first_seq{0};  // sequence number of items.front()
    std::size_t capacity;
    bool closed{false};
  };

 public:
  struct Lagged {
    std::uint64_t missed;
  };
  struct Closed {};
  struct Empty {};
  using Item = std::variant<T, Lagged, Closed, Empty>;

  class Receiver {
   public:
    // Waits for the next value (or lag report, or close); Empty when stopped or timed out.
    Item recv(std::stop_token stop = {}, std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
      std::unique_lock lock(state_->m);
      auto ready = [&] { return state_->closed || next_ < state_->first_seq + state_->items.size(); };
      if (timeout) {
        if (!state_->cv.wait_for(lock, stop, *timeout, ready)) return Empty{};
      } else if (!state_->cv.wait(lock, stop, ready)) {
        return Empty{};
      }
      return take_locked();
    }
    Item try_recv() {
      std::lock_guard lock(state_->m);
      return take_locked();
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> s, std::uint64_t next) : state_(std::move(s)), next_(next) {}
    Item take_locked() {
      if (next_ < state_->first_seq) {
        auto missed = state_->first_seq - next_;
        next_ = state_->first_seq;
        return Lagged{missed};
      }
      auto idx = next_ - state_->first_seq;
      if (idx < state_->items.size()) {
        ++next_;
        return state_->items[idx];
      }
      if (state_->closed) return Closed{};
      return Empty{};
    }
    std::shared_ptr<State> state_;
    std::uint64_t next_;
  };

  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>()) { state_->capacity = capacity; }
  ~Broadcast() { close(); }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  void send(T value) {
    {
      std::lock_guard lock(state_->m);
      if (state_->closed) return;
      state_->items.push_back(std::move(value));
      if (state_->items.size() > state_->capacity) {
        state_->items.pop_front();
        ++state_->first_seq;
      }
    }
    state_->cv.notify_all();
  }
  Receiver subscribe() {
    std::lock_guard lock(state_->m);
    return Receiver(state_, state_->first_seq + state_->items.size());
  }
  void close() {
    {
      std::lock_guard lock(state_->m);
      state_->closed = true;
    }
    state_->cv.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

// Runs the tasks given to it one at a time, in the order given, on a thread of its own started
// with the first and ended once none is left: work that must stay ordered but that nobody need
// wait for. Its end runs what is still given. A forked child, which has no such thread, runs each
// task as it is given.
class SerialTasks {
 public:
  SerialTasks() = default;
  SerialTasks(const SerialTasks&) = delete;
  SerialTasks& operator=(const SerialTasks&) = delete;
  ~SerialTasks();
  // A task that throws loses only itself.
  void post(std::function<void()> task);
  // Waits until every task given before it has run; at once on the runner's own thread.
  void drain();

 private:
  void run();
  bool forked() const;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> tasks_;
  std::uint64_t posted_{0};
  std::uint64_t done_{0};
  bool running_{false};                       // a runner takes tasks; under m_
  std::atomic<std::uint32_t> started_in_{0};  // the process id that started the thread
  std::unique_ptr<std::jthread> thread_;
};

// A value created once by whichever caller comes first; concurrent callers wait for that one
// creation. A failed creation is returned to its callers and retried by the next call.
template <class T, class E>
class OnceCell {
 public:
  Result<std::shared_ptr<T>, E> get_or_try_init(const std::function<Result<std::shared_ptr<T>, E>()>& create) {
    std::lock_guard lock(m_);
    if (value_) return value_;
    auto made = create();
    if (made) value_ = *made;
    return made;
  }
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_);
    return value_;
  }
  void reset() {
    std::lock_guard lock(m_);
    value_.reset();
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<T> value_;
};

}  // namespace quorin
