#pragma once
// The shell's part of paste delivery: the delivery targets of each dictation, the moments at
// which the recorder accepted each stop, and the waits of the paste core.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/uuid.h"
#include "shell/delivery/context.h"
#include "shell/delivery/delivery_targets.h"
#include "shell/delivery/paste.h"

namespace quorin::desktop {

inline constexpr std::size_t kMaxStopInstants = 8;

class StopInstants {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Only the first stop of a session counts; the oldest of more than eight goes.
  void add(const Uuid& session, Instant at);
  std::optional<Instant> find(const Uuid& session) const;

 private:
  mutable std::mutex m_;
  std::deque<std::pair<Uuid, Instant>> entries_;
};

std::uint32_t current_process_id();

struct DeliveryArea {
  std::uint32_t own_pid{current_process_id()};
  DeliveryTargets targets;
  StopInstants stops;
  PasteTiming timing;
  PasteObserver observer;
  // Where a dictation started by a probe run pastes, in place of the focused window. Only test
  // builds set it; the program users run has no such hook.
  std::function<std::optional<platform::TargetWindow>()> probe_target;
  std::unique_ptr<ContextWorker> context;  // started by the setup
};

}  // namespace quorin::desktop
