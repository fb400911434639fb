#pragma once
// Start-up recovery: the service runtime exists, captures left in progress are settled, and
// captured writing-mode contexts of recordings known nowhere are removed.
#include <expected>
#include <filesystem>
#include <set>
#include <string>

#include "lib/uuid.h"

namespace quorin::api {
class JobRuntime;
}
#include "shell/core/capture_store_port.h"

namespace quorin::desktop {

inline constexpr const char* kCannotReconcile = "Cannot reconcile saved context.";

// On the shared service runtime, which it creates when it does not exist yet.
std::expected<void, std::string> recover_saved_work(CaptureStorePort& captures);
std::expected<void, std::string> recover_saved_work(CaptureStorePort& captures, api::JobRuntime& runtime);

}  // namespace quorin::desktop
