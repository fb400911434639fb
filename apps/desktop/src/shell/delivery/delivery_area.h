#pragma once
// The shell's part of paste delivery: the delivery targets of each dictation and the waits of the
// paste core.
#include <chrono>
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

std::uint32_t current_process_id();

struct DeliveryArea {
  std::uint32_t own_pid{current_process_id()};
  DeliveryTargets targets;
  PasteTiming timing;
  PasteObserver observer;
  PasteLocks paste_locks;  // the tray's copy action takes them too
  // Where a dictation started by a probe run pastes, in place of the focused window. Only test
  // builds set it; the program users run has no such hook.
  std::function<std::optional<platform::TargetWindow>()> probe_target;
  std::unique_ptr<ContextWorker> context;  // started by the setup
};

}  // namespace quorin::desktop
