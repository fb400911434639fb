#pragma once
// A thread that serves requests one at a time from a short queue. A full queue refuses at once
// and every caller waits for its reply with a time-out, so a slow or hung application never
// blocks the shell.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace quorin::desktop {

class RequestWorker {
 public:
  using Job = std::function<void()>;
  // `on_idle`, when given, runs on the thread after every request and whenever `idle` passed
  // without one.
  explicit RequestWorker(std::size_t capacity, std::chrono::milliseconds idle = {}, Job on_idle = {});
  ~RequestWorker();
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  // False when the queue is full or the worker has ended.
  bool submit(Job job);

 private:
  void run(std::stop_token stop);

  std::size_t capacity_;
  std::chrono::milliseconds idle_;
  Job on_idle_;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<Job> queue_;
  std::jthread thread_;
};

// A reply the caller may stop waiting for; the worker can tell.
template <class T>
struct Reply {
  std::promise<T> promise;
  std::atomic<bool> abandoned{false};
};

enum class NoReply { refused, late };

// Queues `work`, which answers through the reply, and waits at most `limit` for the answer.
template <class T, class Work>
std::expected<T, NoReply> ask(RequestWorker& worker, std::chrono::milliseconds limit, Work work) {
  auto reply = std::make_shared<Reply<T>>();
  auto answer = reply->promise.get_future();
  if (!worker.submit([reply, work = std::move(work)]() mutable { work(*reply); }))
    return std::unexpected(NoReply::refused);
  if (answer.wait_for(limit) != std::future_status::ready) {
    reply->abandoned = true;
    return std::unexpected(NoReply::late);
  }
  return answer.get();
}

}  // namespace quorin::desktop
