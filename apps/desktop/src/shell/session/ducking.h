#pragma once
// Other applications' sound lowered to a fifth while the user dictates, and given back after,
// unless somebody changed it meanwhile. One thread does all of it; every session it lowers is
// first written to the recovery document, so a run that ended while sessions were lowered has
// them put back by the next one.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "quorin/platform/audio_ducking.h"

namespace quorin::desktop {

inline constexpr float kDuckFactor = 0.2f;

class DuckingWorker {
 public:
  // Without a way to reach other applications' sound, nothing is ever lowered.
  DuckingWorker(platform::AudioDucking* audio, std::filesystem::path recovery_document,
                std::chrono::milliseconds period = std::chrono::milliseconds(250));
  // Gives back what it lowered (as a last un-duck would) and ends.
  ~DuckingWorker();
  DuckingWorker(const DuckingWorker&) = delete;
  DuckingWorker& operator=(const DuckingWorker&) = delete;

  // true: keep other applications lowered from now on. false: give them back; returns once they
  // are, or after 2 s.
  void send(bool duck);

 private:
  using Volumes = std::map<std::string, std::pair<float, float>>;  // id -> (before, ducked)
  struct Command {
    bool duck;
    std::shared_ptr<std::promise<void>> reply;
  };
  void run(std::stop_token stop);
  void restore_leftovers();
  void duck();
  void restore();
  bool save(const Volumes& volumes);  // the document, or its removal when empty

  platform::AudioDucking* const audio_;
  const std::filesystem::path document_;
  const std::chrono::milliseconds period_;
  Volumes ducked_, leftover_;  // the worker thread's alone
  bool wanted_{false};
  std::mutex m_;
  std::condition_variable_any queued_;
  std::deque<Command> queue_;
  std::jthread thread_;
};

}  // namespace quorin::desktop
