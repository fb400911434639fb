#pragma once
// One request to a local text model: a worker process of its own on a loopback port, with a
// fresh access key in a key file, a fresh model alias and a fresh client; the worker is checked
// to hold its port and to run on the requested processor before anything is sent, answers one
// chat completion and is stopped. Nothing carries over to the next request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/api_error.h"

namespace quorin::api {

// The worker program in each build folder of the text runtime.
inline constexpr std::string_view kTextWorkerProgram = "llama-server";

struct LocalTextRun {
  std::filesystem::path runtime_dir;  // the build folder chosen for the processor
  std::filesystem::path models_dir;   // the worker's working folder, home of the key file
  std::string model_file;             // the weights file's name inside models_dir
  bool use_gpu{false};
  // GGML_VK_VISIBLE_DEVICES for a GPU run, when set: the Vulkan devices the worker may use.
  std::optional<std::string> vulkan_devices{};
};

// Waits fixed by the runtime's rules; tests shorten them.
struct LocalTextTimings {
  std::chrono::milliseconds load_limit{180'000};
  std::chrono::milliseconds poll{250};
  std::chrono::milliseconds probe_timeout{2'000};
  std::chrono::milliseconds processor_grace{2'000};
  std::chrono::milliseconds request_timeout{600'000};
  std::chrono::milliseconds stop_wait{5'000};
};

inline constexpr std::uint64_t kMaxLocalReplyBytes = 1'000'000;

// The reply text, unchanged, or the run's failure. A stop request ends the run at its next wait.
ApiResult<std::string> run_local_text_worker(const LocalTextRun& run, std::string_view system_text,
                                             std::string_view user_text, std::stop_token stop = {},
                                             const LocalTextTimings& timings = {});

// Whether the worker build in `runtime_dir` loads `model_file` (a file of `models_dir`) as it would
// to serve it; it serves nothing and ends. A stop request ends the check, and so does `limit`.
enum class WorkerLoad { loaded, refused, stopped, not_started };
WorkerLoad check_local_text_load(const std::filesystem::path& runtime_dir, const std::filesystem::path& models_dir,
                                 const std::string& model_file, std::stop_token stop,
                                 std::chrono::milliseconds limit = std::chrono::minutes(3));

// The layers a log line says were placed on the GPU: the number after the first "offloaded " and
// before the next "/", in a line that mentions "layers to GPU".
std::optional<std::int32_t> offloaded_layers(std::string_view line);

// The chat request's body, keys in ascending order at every level.
std::string local_chat_body(std::string_view alias, std::string_view system_text, std::string_view user_text);

}  // namespace quorin::api
