#pragma once
// The two local text models: their catalog, the text model store that holds their weights (a
// second managed model store beside the speech engine's), the runtime's build folders, the lock
// that lets one local request run at a time, the record of the last local run, and the report the
// local-model routes answer with.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/api_error.h"
#include "local_stt/managed.h"
#include "writing/models/text_models.h"

namespace quorin::api {

// The catalog's two entries. Their digests and hosting publisher are not known here, so a
// download is refused by its check until they are, and an import is judged by whether the worker
// loads the file; tools and tests may install a catalog of their own.
const std::vector<ManagedModel>& local_text_model_catalog();

// One local request at a time; a waiter gives up when its stop token is triggered.
class LocalRequestLock {
 public:
  class Held {
   public:
    Held() = default;
    Held(Held&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class LocalRequestLock;
    explicit Held(LocalRequestLock* lock) : lock_(lock) {}
    LocalRequestLock* lock_{nullptr};
  };
  // Nothing when `stop` was triggered first.
  std::optional<Held> acquire(std::stop_token stop);
  bool busy() const;

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  bool held_{false};
};

struct LocalTextExecution {
  std::string model;
  std::string backend;  // "vulkan" or "cpu"
  bool fallback{false};
};

class LocalTextState {
 public:
  LocalTextState(std::optional<std::filesystem::path> runtime_folder, std::shared_ptr<ManagedRuntime> store)
      : runtime_folder_(std::move(runtime_folder)), store_(std::move(store)) {}

  const std::optional<std::filesystem::path>& runtime_folder() const { return runtime_folder_; }
  ManagedRuntime& store() const { return *store_; }
  LocalRequestLock& request_lock() { return request_lock_; }

  std::optional<LocalTextExecution> last_execution() const;
  void record_execution(LocalTextExecution execution);

 private:
  std::optional<std::filesystem::path> runtime_folder_;
  std::shared_ptr<ManagedRuntime> store_;
  LocalRequestLock request_lock_;
  mutable std::mutex last_m_;
  std::optional<LocalTextExecution> last_;
};

struct RuntimePaths;
// The state over the model and state folders of `paths`, with `installed` as its catalog when given.
ApiResult<std::shared_ptr<LocalTextState>> open_local_text_state(const RuntimePaths& paths,
                                                                 const ManagedCatalog& installed);

// Where the local text state comes from for those that run or list local models.
using LocalTextSource = std::function<ApiResult<std::shared_ptr<LocalTextState>>()>;

// The worker's build folder for the processor: "vulkan" must carry the GPU library, "cpu" must not.
std::optional<std::filesystem::path> local_text_runtime_dir(const LocalTextState& state, bool gpu);
// Installed weights and a runtime build of either kind.
bool local_text_model_ready(const LocalTextState& state, std::string_view id);
// The two local entries of the text model list, in catalog order ("configured": ready to run, never
// without a state).
std::vector<TextModelOption> local_text_model_options(const LocalTextState* state);
// The report of the local-model routes, members in ascending byte order.
std::string local_text_models_status(const LocalTextState& state);

// A local model's request: the processor chosen by the preference, the worker run, the GPU run's
// fallback to the CPU under the automatic preference, and the record of a run that succeeded. The
// caller holds the request lock.
ApiResult<std::string> run_local_text_model(LocalTextState& state, std::string_view model_id,
                                            std::string_view instructions, std::string_view input,
                                            std::stop_token stop);

}  // namespace quorin::api
