#include "recordings/context.h"

#include <map>
#include <mutex>

#include "lib/log.h"
#include "lib/store.h"
#include "limits/limits.h"
#include "limits/request_limits.h"
#include "quorin/platform/files.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

class NoRecordingJobs final : public RecordingJobs {
 public:
  ApiResult<void> with_index_lock(const std::function<ApiResult<void>()>& body) override {
    std::lock_guard lock(m_);
    return body();
  }
  ApiResult<bool> has_active_job(const Uuid&) override { return false; }
  void bump_job_revision() override {}

 private:
  FifoMutex m_;
};

ApiResult<std::uint64_t> max_upload_bytes() {
  auto v = env_value("QUORIN_MAX_UPLOAD_BYTES");
  if (!v) return kDefaultMaxUploadBytes;
  auto n = v->valid_utf8 ? parse_positive_u64(v->text) : std::nullopt;
  if (!n)
    return std::unexpected(
        ApiError::make(ErrorCode::invalid_request, "Invalid QUORIN_MAX_UPLOAD_BYTES configuration.", false));
  return *n;
}

ApiResult<std::shared_ptr<RecordingsContext>> open_context(const fs::path& data) {
  if (auto secured = platform::check_private_dir(data); !secured) {
    log::warn("data folder is not private storage: {}", secured.error().text);
    return std::unexpected(storage_error());
  }
  auto limits = TRY(load_limits());
  auto max_upload = TRY(max_upload_bytes());
  auto budget = StorageBudget::create(data, limits, background_rescan_scheduler());
  auto store = new_recording_store(data, budget, limits.device_upload_concurrency, max_upload);
  TRY(recover_recording_folders(store->recordings_root));
  budget->schedule_rescan(std::chrono::milliseconds(0));  // fill the usage cache
  return std::make_shared<RecordingsContext>(RecordingsContext{std::move(store), no_recording_jobs()});
}

}  // namespace

std::shared_ptr<RecordingJobs> no_recording_jobs() { return std::make_shared<NoRecordingJobs>(); }

ApiResult<std::shared_ptr<RecordingsContext>> env_recordings_context() {
  auto dir = env_value("QUORIN_DATA_DIR");
  if (!dir || dir->text.empty() || !dir->valid_utf8 || !fs::path(dir->text).is_absolute())
    return std::unexpected(ApiError::make(
        ErrorCode::storage_failed,
        "Service storage is not configured; set QUORIN_DATA_DIR to an absolute data folder and restart.", false));
  fs::path data = fs::path(dir->text).lexically_normal();
  static std::mutex m;
  static std::map<fs::path, std::shared_ptr<RecordingsContext>> opened;
  std::lock_guard lock(m);
  if (auto it = opened.find(data); it != opened.end()) return it->second;
  auto context = TRY(open_context(data));
  opened.emplace(data, context);
  return context;
}

}  // namespace quorin::api
