#pragma once
// The managed speech engine's records: the registry of verified weights (models.json), the
// execution preference (execution.json), the engine and install states it reports, the
// smoke-test results of the catalog's evidence and the one storage error of the models folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/result.h"

namespace quorin::api {

inline constexpr std::string_view kModelStorageMessage =
    "Model storage is unavailable; check free space and directory permissions.";
// storage_failed, retryable; the cause never reaches the caller.
ApiError model_storage_error();

struct InstalledWeights {
  std::string file_name;
  std::uint64_t bytes{0};
  std::string sha256;
  std::uint64_t verified_at_ms{0};
  std::string origin;  // "download" or "import"
  bool operator==(const InstalledWeights&) const = default;
};

struct Registry {
  std::uint32_t version{0};
  std::map<std::string, InstalledWeights> models;  // ascending byte order of the ids
};

// Strict reading: members in any order, unknown members ignored, a repeated or missing member,
// a wrong type or trailing content fails.
Result<Registry, std::string> read_registry(std::string_view text);
// Compact, "version" (always 1) before "models".
std::string registry_json(const Registry& registry);

enum class ExecutionPreference { automatic, cpu, gpu };
std::string_view execution_preference_name(ExecutionPreference p);
// Exactly "automatic", "cpu" or "gpu"; the error lists the three.
Result<ExecutionPreference, std::string> execution_preference_from_name(std::string_view name);
// execution.json in `dir`: a missing file is automatic; any other failure is model_storage_error.
ApiResult<ExecutionPreference> load_execution_preference(const std::filesystem::path& dir);
// Replaces execution.json in `dir` atomically.
ApiResult<void> store_execution_preference(const std::filesystem::path& dir, ExecutionPreference p);

namespace engine_state {
struct Idle {};
struct MissingRuntime {
  std::string detail;
};
struct MissingWeights {
  std::string model;
};
struct Starting {
  std::string model;
  std::uint64_t since_ms{0};
};
struct Ready {
  std::string model;
  std::string device;
  std::string backend;
  std::uint64_t started_at_ms{0};
  std::uint32_t restarts{0};
  std::uint32_t pid{0};   // kept in memory only
  std::uint16_t port{0};  // kept in memory only
};
struct Failed {
  std::string model;
  std::string error;
  std::uint32_t restarts{0};
};
struct Stopping {
  std::string model;
};
}  // namespace engine_state

using RuntimeState =
    std::variant<engine_state::Idle, engine_state::MissingRuntime, engine_state::MissingWeights, engine_state::Starting,
                 engine_state::Ready, engine_state::Failed, engine_state::Stopping>;

std::string_view runtime_state_name(const RuntimeState& state);
// The model named by a state, if it names one.
std::optional<std::string> runtime_state_model(const RuntimeState& state);
json::Value runtime_state_value(const RuntimeState& state);
std::string runtime_state_json(const RuntimeState& state);
// Equal serialised forms (the in-memory pid and port do not count).
bool same_runtime_state(const RuntimeState& a, const RuntimeState& b);

namespace install_state {
struct NotInstalled {
  std::optional<std::uint64_t> resumable_bytes;
};
struct Downloading {
  std::uint64_t downloaded_bytes{0};
  std::uint64_t total_bytes{0};
};
struct Verifying {
  std::uint64_t bytes{0};
};
struct Installed {
  std::uint64_t bytes{0};
  std::string sha256;
  std::uint64_t verified_at_ms{0};
  std::string origin;
};
struct Failed {
  std::string error;
  std::optional<std::uint64_t> resumable_bytes;
};
}  // namespace install_state

using InstallState = std::variant<install_state::NotInstalled, install_state::Downloading, install_state::Verifying,
                                  install_state::Installed, install_state::Failed>;

std::string_view install_state_name(const InstallState& state);
json::Value install_state_value(const InstallState& state);
std::string install_state_json(const InstallState& state);

struct SmokeTest {
  std::string sample;
  std::string language;  // "en", "he" or "mixed"
  std::string backend;   // "cpu" or "vulkan"
  std::uint64_t elapsed_ms{0};
  std::uint64_t word_errors{0};
  std::uint64_t reference_words{0};
  std::string receipt_sha256;
};

Result<SmokeTest, std::string> read_smoke_test(const json::Value& value);
json::Value smoke_test_value(const SmokeTest& test);

// The folders to search for the speech engine of a model: for the CPU the runtime folder's "cpu"
// subfolder and then the runtime folder; for the GPU the runtime folder alone.
std::vector<std::filesystem::path> engine_dir_candidates(const std::filesystem::path& runtime_dir, bool cpu);

}  // namespace quorin::api
