#pragma once
// The custom text models' part of the process-wide service object: the one list of the state
// folder's "text-models.json", read once and then changed only by its saves.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "writing/models/text_models.h"

namespace quorin::api {

struct CustomModelsPart {
  std::mutex m;
  std::optional<std::filesystem::path> file;  // what `state` was read from
  std::shared_ptr<CustomModelState> state;

  void reset() {
    std::lock_guard lock(m);
    file.reset();
    state.reset();
  }
};

}  // namespace quorin::api
