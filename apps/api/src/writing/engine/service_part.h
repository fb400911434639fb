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

// The process's part, held by the service object of the composition root (service/service.h),
// which defines this.
CustomModelsPart& custom_models_part();

// The list of `file`, read on first use. Every user of the same file shares it, so the file is
// read (and a damaged one set aside) once, before any save can reach the list. The composition
// root defines this over its part.
std::shared_ptr<CustomModelState> custom_models_of(const std::filesystem::path& file);

}  // namespace quorin::api
