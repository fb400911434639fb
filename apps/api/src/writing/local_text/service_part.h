#pragma once
// The local text models' part of the process-wide service object: the local text state, made
// once, and the catalog a tool or test installs before it is made.
#include <memory>
#include <mutex>
#include <optional>

#include "writing/local_text/state.h"

namespace quorin::api {

struct LocalTextPart {
  std::mutex m;
  std::optional<ApiResult<std::shared_ptr<LocalTextState>>> state;
  ManagedCatalog catalog;

  void reset() {
    std::lock_guard lock(m);
    state.reset();
    catalog.reset();
  }
};

}  // namespace quorin::api
