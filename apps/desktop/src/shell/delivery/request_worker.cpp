#include "shell/delivery/request_worker.h"

namespace quorin::desktop {

RequestWorker::RequestWorker(std::size_t capacity, std::chrono::milliseconds idle, Job on_idle)
    : capacity_(capacity), idle_(idle), on_idle_(std::move(on_idle)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

RequestWorker::~RequestWorker() {
  thread_.request_stop();
  cv_.notify_all();
}

bool RequestWorker::submit(Job job) {
  {
    std::lock_guard lock(m_);
    if (queue_.size() >= capacity_ || thread_.get_stop_token().stop_requested()) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void RequestWorker::run(std::stop_token stop) {
  auto ready = [this] { return !queue_.empty(); };
  while (!stop.stop_requested()) {
    Job job;
    {
      std::unique_lock lock(m_);
      bool got = on_idle_ && idle_.count() > 0 ? cv_.wait_for(lock, stop, idle_, ready) : cv_.wait(lock, stop, ready);
      if (got) {
        job = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (job) job();
    if (on_idle_) on_idle_();
  }
}

}  // namespace quorin::desktop
