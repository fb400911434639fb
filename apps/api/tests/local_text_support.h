#pragma once
// The local text runtime's two build folders with the stand-in worker in them, and weights files
// that are scripts for it.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "local_stt/managed.h"
#include "test_support.h"
#include "writing/local_text/runtime.h"

namespace quorin::api::testing {

// <root>/cpu/llama-server, and with `gpu` also <root>/vulkan/llama-server with the GPU library.
inline void lay_out_text_runtime(const std::filesystem::path& root, bool cpu = true, bool gpu = true) {
  for (auto [build, wanted] : {std::pair{"cpu", cpu}, std::pair{"vulkan", gpu}}) {
    if (!wanted) continue;
    std::filesystem::create_directories(root / build);
    std::filesystem::create_symlink(TEXT_WORKER_STAND_IN, root / build / kTextWorkerProgram);
  }
  if (gpu) quorin::testing::write_text(root / "vulkan" / kVulkanBackend, "");
}

// Files of the models folder whose name starts with the key file's prefix.
inline int key_files(const std::filesystem::path& models_dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(models_dir))
    if (e.path().filename().string().starts_with(".quorin-text-key-")) ++n;
  return n;
}

}  // namespace quorin::api::testing
