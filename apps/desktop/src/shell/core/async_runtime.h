#pragma once
// The shell's shared pool of worker threads: asynchronous commands, page requests that block on
// service work, and start-up work the UI thread waits for.
#include <functional>
#include <future>
#include <memory>
#include <stop_token>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quorin::desktop {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t threads = 4) : pool_(threads) {}
  ~AsyncRuntime() { join(); }
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  void spawn(std::function<void()> task) { boost::asio::post(pool_, std::move(task)); }
  // Runs `task` alone, after everything sent here before it: the start and stop cues keep
  // their order however the pool schedules them.
  void spawn_in_order(std::function<void()> task) { boost::asio::post(in_order_, std::move(task)); }

  // Requested once the pool is told to finish: a task that waits without bound of its own ends
  // its wait, so that leaving the program is not held up by it.
  std::stop_token stopping() const { return stopping_.get_token(); }

  // Runs `work` on the pool and waits for its result.
  template <class F>
  auto block_on(F&& work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::forward<F>(work));
    auto result = task.get_future();
    boost::asio::post(pool_, [&task] { task(); });
    return result.get();
  }

  void join() {
    stopping_.request_stop();
    pool_.stop();
    pool_.join();
  }

 private:
  std::stop_source stopping_;
  boost::asio::thread_pool pool_;
  boost::asio::strand<boost::asio::thread_pool::executor_type> in_order_{pool_.get_executor()};
};

}  // namespace quorin::desktop
