#include "recordings/fault_points.h"

#include <atomic>

namespace quorin::api::fault {

namespace {
std::atomic<Hook> g_hook{nullptr};
}

void set_hook(Hook hook) { g_hook.store(hook); }

void point(std::string_view name) {
  if (auto hook = g_hook.load(std::memory_order_relaxed)) hook(name);
}

}  // namespace quorin::api::fault
