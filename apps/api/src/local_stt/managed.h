#pragma once
// The managed speech engine: its folders and catalog, the registry of verified weights, install
// states and downloads, the selection, the worker's state and identity, start generations, the
// execution preference, and the locks that keep model changes, downloads, verifications, worker
// starts and recognitions apart. One object per engine, shared for the rest of the run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_settings/catalog.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/http_client.h"
#include "lib/sync.h"
#include "local_stt/records.h"

namespace quorin::platform {
class ChildProcess;
}

namespace quorin::api {

using namespace std::chrono_literals;

class WorkerEvidence;
struct WorkerSecrets;

// How a file is judged for a catalog entry that has no published digest: whether it is a model
// file the engine can load. Its digest, taken when it is imported, is the one checked from then on.
enum class UnpublishedWeights { accepted, not_a_model, not_loadable, no_engine, stopped };
using UnpublishedWeightsCheck = std::function<UnpublishedWeights(const std::filesystem::path& file, std::stop_token)>;

struct ManagedRuntimeConfig {
  std::filesystem::path models_dir;
  std::filesystem::path state_dir;
  std::optional<std::filesystem::path> runtime_dir;
  std::optional<std::filesystem::path> converter;
  std::chrono::milliseconds start_limit{180s};
  // Passed to GPU workers as GGML_VK_VISIBLE_DEVICES when set.
  std::optional<std::string> vulkan_devices{};
  // Waits the engine's rules fix; tests shorten them.
  std::chrono::milliseconds supervise_interval{2s};
  std::chrono::milliseconds stop_wait{10s};
  std::chrono::milliseconds download_stall{60s};
  // Off in tests that drive supervision passes themselves.
  bool start_supervisor{true};
  // Without it, an entry with no published digest accepts no file.
  UnpublishedWeightsCheck unpublished_check{};
};

// Engine files in a runtime folder. The worker links its CPU backend in; a folder that holds the
// Vulkan backend is a GPU engine and never a CPU one.
inline constexpr std::string_view kWorkerProgram = "whisper-server";
inline constexpr std::string_view kVulkanBackend = "libggml-vulkan.so";

// The whole environment of a ggml worker (the speech worker and the local text worker): the
// restricted one, and for a GPU run the Vulkan devices it may use (GGML_VK_VISIBLE_DEVICES) when set.
std::vector<std::pair<std::string, std::string>> worker_environment(bool gpu,
                                                                    const std::optional<std::string>& vulkan_devices);

inline constexpr std::string_view kModelChangeBusyMessage =
    "Wait for active inference, downloads or verification to finish before changing models. Cancel a download "
    "first if you want to delete it.";
ApiError model_change_busy_error();

// A lock with shared and exclusive holders that is only ever tried. Its guards may be released on
// another thread than the one that took them (a download's share ends with its task). The
// supervisor's short passes hold it as maintenance: a user's change waits for such a pass to end
// rather than being refused as busy.
class ModelChangeLock {
  struct State {
    std::mutex m;
    std::condition_variable_any released;
    std::uint64_t shared{0};
    bool exclusive{false};
    bool maintenance{false};
  };

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : state_(std::move(o.state_)), exclusive_(o.exclusive_) {}
    Guard& operator=(Guard&& o) noexcept {
      release();
      state_ = std::move(o.state_);
      exclusive_ = o.exclusive_;
      return *this;
    }
    ~Guard() { release(); }
    bool exclusive() const { return exclusive_; }
    void release();

   private:
    friend class ModelChangeLock;
    Guard(std::shared_ptr<State> s, bool exclusive) : state_(std::move(s)), exclusive_(exclusive) {}
    std::shared_ptr<State> state_;
    bool exclusive_{false};
  };
  std::optional<Guard> try_exclusive();
  std::optional<Guard> try_shared();
  // Never waits: for the supervisor itself.
  std::optional<Guard> try_maintenance();

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct WorkerEndpoint {
  std::string model;
  std::filesystem::path weights_path;
  std::string capability;
  std::string instance_id;
  std::uint16_t port{0};

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct ExecutionStatus {
  ExecutionPreference requested{ExecutionPreference::automatic};
  bool cpu_available{false};
  bool gpu_available{false};
  std::optional<std::string> fallback_reason;
};
json::Value execution_status_value(const ExecutionStatus& status);

struct ChosenEngine {
  std::filesystem::path folder;
  bool gpu{false};
};

struct FileDigest {
  std::uint64_t bytes{0};
  std::string sha256;  // 64 lower-case hex digits
};

class ManagedRuntime {
 public:
  ~ManagedRuntime();
  ManagedRuntime(const ManagedRuntime&) = delete;
  ManagedRuntime& operator=(const ManagedRuntime&) = delete;

  // Opens the engine: private folders, the stale worker log removed, the registry read and
  // checked, the execution preference loaded; starts the supervisor when the config asks.
  static ApiResult<std::shared_ptr<ManagedRuntime>> open(ManagedRuntimeConfig config, ManagedCatalog catalog,
                                                         const Clock& clock = Clock::system());

  const ManagedRuntimeConfig& config() const { return config_; }
  const std::vector<ManagedModel>& catalog() const { return *catalog_; }
  const ManagedModel* find_catalog_model(std::string_view id) const;
  std::filesystem::path weights_path(const ManagedModel& m) const { return config_.models_dir / m.file_name; }
  std::filesystem::path partial_path(const ManagedModel& m) const {
    return config_.models_dir / (m.file_name + ".part");
  }
  std::optional<std::uint64_t> partial_download_size(const ManagedModel& m) const;

  // State, selection and identity.
  RuntimeState status() const;
  std::optional<std::string> selected_model() const;
  std::optional<WorkerEndpoint> ready_worker() const;
  bool is_current_start(std::uint64_t generation) const;
  std::uint64_t generation() const;
  void set_state(RuntimeState state);
  ApiResult<void> select_model(std::optional<std::string> id);
  void record_worker_evidence(std::string name);
  std::vector<std::string> worker_evidence() const;

  // Install states and the registry.
  void set_install_state(const std::string& id, std::optional<InstallState> state);
  InstallState install_state(std::string_view id) const;
  std::optional<InstalledWeights> installed_weights(std::string_view id) const;

  // The recorder counts recordings in progress; model changes wait until none is.
  void recording_started() { ++recording_count_; }
  void recording_ended() { --recording_count_; }

  // Model-change guard.
  ApiResult<ModelChangeLock::Guard> acquire_model_change_guard();
  ApiResult<void> require_no_active_recording() const;
  ApiResult<ModelChangeLock::Guard> model_change_read_guard();
  // Waits up to the stop wait (10 s) for the worker task to be gone.
  ApiResult<void> guard_model_change();
  ApiResult<void> select_model_guarded(std::optional<std::string> id);
  ApiResult<void> restart_runtime(std::optional<std::string> id);
  // Tests only: the guard as a supervisor pass holds it, for as long as the caller keeps it.
  std::optional<ModelChangeLock::Guard> maintenance_for_testing() { return model_change_.try_maintenance(); }

  // Execution preference and the engine search.
  ExecutionPreference execution_preference() const;
  ApiResult<void> set_execution_preference(ExecutionPreference preference);
  std::optional<std::filesystem::path> find_gpu_engine(std::string_view model) const;
  std::optional<std::filesystem::path> find_cpu_engine(std::string_view model) const;
  std::optional<ChosenEngine> resolve_start_backend() const;
  ExecutionStatus resolve_execution() const;
  std::optional<std::string> runtime_problem() const;

  // Worker start, failures, supervision and stop.
  void record_worker_failure(const std::string& model, const std::string& code, std::uint64_t generation);
  void record_gpu_inference_failure();
  // One supervision pass; the supervisor runs it on every change notice and every 2 s.
  void supervise_once();
  void stop_worker();
  void notify_change() { change_.notify_one(); }

  // Model actions: download, verification on request, cancel, and the import of a user's file.
  ApiResult<void> start_download(std::string_view id);
  ApiResult<void> start_verification(std::string_view id);
  ApiResult<void> cancel_transfer(std::string_view id);
  ApiResult<void> import_model_weights(std::string_view id, const std::filesystem::path& source);
  // Stops the worker, drops the model from the registry and removes its weights and partial file.
  ApiResult<void> delete_model(std::string_view id);

  // Waits until no download, verification or worker task of this engine runs (tests, shutdown).
  void wait_for_tasks();

 private:
  struct Transfer {
    std::stop_source cancel;
    std::shared_ptr<std::atomic<std::uint64_t>> progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  };

  ManagedRuntime(ManagedRuntimeConfig config, ManagedCatalog catalog, const Clock& clock);

  // Held under m_.
  std::optional<std::filesystem::path> find_engine_locked(std::string_view model, bool gpu) const;
  std::optional<ChosenEngine> resolve_start_backend_locked() const;
  void set_state_locked(RuntimeState state, bool& changed);
  std::optional<InstalledWeights> installed_weights_locked(std::string_view id) const;

  void spawn_task(std::function<void(std::stop_token)> work);
  void supervise(std::stop_token stop);
  void run_worker(std::string model, std::uint64_t generation, std::stop_token shutdown);
  // Waits until a started worker passes the handshake and its log shows the expected engine and
  // weights; the failure code of a start that did not.
  std::optional<const char*> await_worker_start(platform::ChildProcess& child, const WorkerEvidence& evidence,
                                                const WorkerSecrets& secrets, bool gpu, std::uint64_t generation,
                                                std::stop_token shutdown);
  void download_weights(const ManagedModel& model, ModelChangeLock::Guard share, std::stop_token cancel,
                        std::shared_ptr<std::atomic<std::uint64_t>> progress);
  // Verifies the weights file and records it; the outcome is the install state and the registry.
  void verify_model_weights(const ManagedModel& model, const std::string& origin);
  // Why a file of the catalog's size with this digest is not the model's weights; none when it is.
  std::optional<std::string> digest_failure(const ManagedModel& model, const FileDigest& digest) const;
  void record_weights(const ManagedModel& model, const FileDigest& digest, const std::string& origin);
  ApiResult<void> write_registry(const Registry& registry);

  ManagedRuntimeConfig config_;
  ManagedCatalog catalog_;
  const Clock& clock_;
  std::shared_ptr<HttpClient> loopback_;
  ModelChangeLock model_change_;
  Notify change_;
  std::timed_mutex worker_lock_;
  std::mutex registry_lock_;
  std::atomic<std::int64_t> recording_count_{0};

  mutable std::mutex m_;  // the runtime lock: short sections only
  std::deque<std::string> evidence_;
  std::optional<std::string> selected_;
  std::optional<std::pair<std::string, std::string>> identity_;  // capability, instance id
  std::optional<std::string> gpu_failure_;
  RuntimeState state_;
  Registry registry_;
  std::map<std::string, InstallState, std::less<>> install_states_;
  std::map<std::string, Transfer, std::less<>> transfers_;
  std::uint64_t generation_{0};
  std::uint64_t started_generation_{0};
  std::shared_ptr<std::atomic<bool>> stop_signal_;
  std::uint32_t restarts_{0};
  ExecutionPreference preference_{ExecutionPreference::automatic};

  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex tasks_m_;
  std::vector<Task> tasks_;
  std::jthread supervisor_;
  std::stop_source shutdown_;
};

// The length of a regular file that is not a link; none for anything else.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// The SHA-256 and length of a file, read in blocks of 1 MiB.
Result<FileDigest, std::error_code> sha256_file(const std::filesystem::path& path);

// Two random version-4 UUIDs in their 32-digit form, joined: 64 lower-case hex digits.
std::string new_worker_secret();

}  // namespace quorin::api
