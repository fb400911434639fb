#include "local_stt/managed.h"

#include <algorithm>

#include <quorin/platform/file_io.h>
#include <quorin/platform/files.h>

#include "lib/crypto.h"
#include "lib/store.h"
#include "lib/uuid.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

// lstat-free presence: the engine search follows links, as the runtime folder may be laid out with them.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool anything_at(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

ApiError model_change_busy_error() {
  return ApiError::transient(ErrorCode::idempotency_conflict, std::string(kModelChangeBusyMessage));
}

void ModelChangeLock::Guard::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->m);
    if (exclusive_)
      state_->exclusive = state_->maintenance = false;
    else
      --state_->shared;
  }
  state_->released.notify_all();
  state_.reset();
}

namespace {
// A supervisor pass ends within a worker start; past that the holder is treated as busy.
constexpr auto kMaintenanceWait = std::chrono::seconds(5);

void wait_out_maintenance(std::unique_lock<std::mutex>& lock, auto& state) {
  state.released.wait_for(lock, kMaintenanceWait, [&] { return !(state.exclusive && state.maintenance); });
}
}  // namespace

std::optional<ModelChangeLock::Guard> ModelChangeLock::try_exclusive() {
  std::unique_lock lock(state_->m);
  wait_out_maintenance(lock, *state_);
  if (state_->exclusive || state_->shared > 0) return std::nullopt;
  state_->exclusive = true;
  return Guard(state_, true);
}

std::optional<ModelChangeLock::Guard> ModelChangeLock::try_shared() {
  std::unique_lock lock(state_->m);
  wait_out_maintenance(lock, *state_);
  if (state_->exclusive) return std::nullopt;
  ++state_->shared;
  return Guard(state_, false);
}

std::optional<ModelChangeLock::Guard> ModelChangeLock::try_maintenance() {
  std::lock_guard lock(state_->m);
  if (state_->exclusive || state_->shared > 0) return std::nullopt;
  state_->exclusive = state_->maintenance = true;
  return Guard(state_, true);
}

json::Value execution_status_value(const ExecutionStatus& s) {
  json::Value v = json::Value::object();
  v["requested"] = std::string(execution_preference_name(s.requested));
  v["cpu_available"] = s.cpu_available;
  v["gpu_available"] = s.gpu_available;
  v["fallback_reason"] = s.fallback_reason ? json::Value(*s.fallback_reason) : json::Value(nullptr);
  return v;
}

std::string new_worker_secret() {
  auto simple = [] {
    auto text = Uuid::generate_v4().str();
    std::erase(text, '-');
    return text;
  };
  return simple() + simple();
}

Result<FileDigest, std::error_code> sha256_file(const fs::path& path) {
  UniqueFd fd(platform::open_file(path, platform::open_flags::read));
  if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<std::uint8_t> block(1 << 20);
  Sha256 hash;
  FileDigest digest;
  for (;;) {
    auto n = platform::read_some(fd.get(), block.data(), block.size());
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) break;
    hash.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
    digest.bytes += static_cast<std::uint64_t>(n);
  }
  digest.sha256 = hash.finish_hex();
  return digest;
}

ManagedRuntime::ManagedRuntime(ManagedRuntimeConfig config, ManagedCatalog catalog, const Clock& clock)
    : config_(std::move(config)), catalog_(std::move(catalog)), clock_(clock) {}

ManagedRuntime::~ManagedRuntime() {
  shutdown_.request_stop();
  supervisor_ = {};
  {
    std::lock_guard lock(m_);
    if (stop_signal_) stop_signal_->store(true);
    for (auto& [id, t] : transfers_) t.cancel.request_stop();
  }
  wait_for_tasks();
}

ApiResult<std::shared_ptr<ManagedRuntime>> ManagedRuntime::open(ManagedRuntimeConfig config, ManagedCatalog catalog,
                                                                const Clock& clock) {
  for (const auto& dir : {config.models_dir, config.state_dir, config.state_dir / "worker"})
    if (!platform::check_private_dir(dir)) return std::unexpected(model_storage_error());
  std::error_code ec;
  fs::remove(config.state_dir / "worker" / "startup.log", ec);
  if (ec) return std::unexpected(model_storage_error());

  std::shared_ptr<ManagedRuntime> runtime(new ManagedRuntime(std::move(config), std::move(catalog), clock));
  auto& cfg = runtime->config_;
  if (auto text = read_file(cfg.state_dir / "models.json")) {
    if (auto registry = read_registry(*text)) runtime->registry_ = std::move(*registry);
  }
  // Entries that no longer match the catalog or the file on disk are dropped in memory only.
  std::erase_if(runtime->registry_.models, [&](const auto& entry) {
    const auto& [id, w] = entry;
    const auto* m = runtime->find_catalog_model(id);
    if (!m || w.file_name != m->file_name) return true;
    // An entry without a published digest keeps the one its import recorded.
    if (m->sha256.empty() && runtime->config_.unpublished_check ? !is_sha256_hex(w.sha256) : w.sha256 != m->sha256)
      return true;
    auto size = regular_file_size(runtime->weights_path(*m));
    return !size || *size != m->bytes || *size != w.bytes;
  });

  auto loopback = HttpClient::create({.connect_timeout = 2s, .request_timeout = 5s});
  if (!loopback) return std::unexpected(model_storage_error());
  runtime->loopback_ = *loopback;
  runtime->preference_ = TRY(load_execution_preference(cfg.state_dir));
  if (cfg.start_supervisor)
    runtime->supervisor_ = std::jthread([raw = runtime.get()](std::stop_token stop) { raw->supervise(stop); });
  return runtime;
}

const ManagedModel* ManagedRuntime::find_catalog_model(std::string_view id) const {
  for (const auto& m : *catalog_)
    if (m.id == id) return &m;
  return nullptr;
}

std::optional<std::uint64_t> ManagedRuntime::partial_download_size(const ManagedModel& m) const {
  auto size = regular_file_size(partial_path(m));
  if (!size || *size == 0) return std::nullopt;
  return size;
}

RuntimeState ManagedRuntime::status() const {
  std::lock_guard lock(m_);
  return state_;
}

std::optional<std::string> ManagedRuntime::selected_model() const {
  std::lock_guard lock(m_);
  return selected_;
}

std::optional<WorkerEndpoint> ManagedRuntime::ready_worker() const {
  std::lock_guard lock(m_);
  const auto* ready = std::get_if<engine_state::Ready>(&state_);
  if (!ready || started_generation_ != generation_ || !selected_ || *selected_ != ready->model || !identity_)
    return std::nullopt;
  const auto* m = find_catalog_model(ready->model);
  if (!m) return std::nullopt;
  return WorkerEndpoint{ready->model, weights_path(*m), identity_->first, identity_->second, ready->port};
}

bool ManagedRuntime::is_current_start(std::uint64_t generation) const {
  std::lock_guard lock(m_);
  return generation == generation_;
}

std::uint64_t ManagedRuntime::generation() const {
  std::lock_guard lock(m_);
  return generation_;
}

void ManagedRuntime::set_state_locked(RuntimeState state, bool& changed) {
  if (same_runtime_state(state_, state) && state_.index() != std::variant_npos) {
    // The serialised form alone does not show a new ready worker's port and pid.
    auto* a = std::get_if<engine_state::Ready>(&state_);
    auto* b = std::get_if<engine_state::Ready>(&state);
    if (!a || !b || (a->pid == b->pid && a->port == b->port)) return;
  }
  state_ = std::move(state);
  changed = true;
}

void ManagedRuntime::set_state(RuntimeState state) {
  bool changed = false;
  {
    std::lock_guard lock(m_);
    set_state_locked(std::move(state), changed);
  }
  if (changed) change_.notify_one();
}

ApiResult<void> ManagedRuntime::select_model(std::optional<std::string> id) {
  if (id && !find_catalog_model(*id))
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Unknown local model."));
  {
    std::lock_guard lock(m_);
    if (selected_ != id) {
      selected_ = std::move(id);
      gpu_failure_.reset();
      restarts_ = 0;
      ++generation_;
    }
  }
  change_.notify_one();
  return {};
}

void ManagedRuntime::record_worker_evidence(std::string name) {
  std::lock_guard lock(m_);
  if (std::find(evidence_.begin(), evidence_.end(), name) != evidence_.end()) return;
  if (evidence_.size() >= 64) evidence_.pop_front();
  evidence_.push_back(std::move(name));
}

std::vector<std::string> ManagedRuntime::worker_evidence() const {
  std::lock_guard lock(m_);
  return {evidence_.begin(), evidence_.end()};
}

void ManagedRuntime::set_install_state(const std::string& id, std::optional<InstallState> state) {
  {
    std::lock_guard lock(m_);
    if (state)
      install_states_.insert_or_assign(id, std::move(*state));
    else
      install_states_.erase(id);
  }
  change_.notify_one();
}

InstallState ManagedRuntime::install_state(std::string_view id) const {
  const auto* m = find_catalog_model(id);
  if (!m) return install_state::Failed{"unknown_model", std::nullopt};
  {
    std::lock_guard lock(m_);
    if (auto it = install_states_.find(id); it != install_states_.end()) {
      const auto* downloading = std::get_if<install_state::Downloading>(&it->second);
      auto transfer = transfers_.find(id);
      if (downloading && transfer != transfers_.end())
        return install_state::Downloading{transfer->second.progress->load(), downloading->total_bytes};
      return it->second;
    }
    if (auto it = registry_.models.find(std::string(id)); it != registry_.models.end())
      return install_state::Installed{it->second.bytes, it->second.sha256, it->second.verified_at_ms,
                                      it->second.origin};
  }
  return install_state::NotInstalled{partial_download_size(*m)};
}

std::optional<InstalledWeights> ManagedRuntime::installed_weights_locked(std::string_view id) const {
  if (install_states_.contains(id)) return std::nullopt;
  auto it = registry_.models.find(std::string(id));
  if (it == registry_.models.end()) return std::nullopt;
  return it->second;
}

std::optional<InstalledWeights> ManagedRuntime::installed_weights(std::string_view id) const {
  std::lock_guard lock(m_);
  return installed_weights_locked(id);
}

ApiResult<ModelChangeLock::Guard> ManagedRuntime::acquire_model_change_guard() {
  TRY(require_no_active_recording());
  auto guard = model_change_.try_exclusive();
  if (!guard) return std::unexpected(model_change_busy_error());
  return std::move(*guard);
}

ApiResult<void> ManagedRuntime::require_no_active_recording() const {
  if (recording_count_.load() != 0)
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request,
                                               "Finish recording before changing, importing or deleting models."));
  return {};
}

ApiResult<ModelChangeLock::Guard> ManagedRuntime::model_change_read_guard() {
  auto guard = model_change_.try_shared();
  if (!guard) return std::unexpected(model_change_busy_error());
  return std::move(*guard);
}

ApiResult<void> ManagedRuntime::guard_model_change() {
  if (!worker_lock_.try_lock_for(config_.stop_wait)) return std::unexpected(model_change_busy_error());
  worker_lock_.unlock();
  return {};
}

ApiResult<void> ManagedRuntime::select_model_guarded(std::optional<std::string> id) {
  auto guard = TRY(acquire_model_change_guard());
  return select_model(std::move(id));
}

ApiResult<void> ManagedRuntime::restart_runtime(std::optional<std::string> id) {
  auto guard = TRY(acquire_model_change_guard());
  TRY(select_model(std::move(id)));
  {
    std::lock_guard lock(m_);
    restarts_ = 0;
    gpu_failure_.reset();
    ++generation_;
    if (std::holds_alternative<engine_state::Failed>(state_)) state_ = engine_state::Idle{};
  }
  change_.notify_one();
  return {};
}

ExecutionPreference ManagedRuntime::execution_preference() const {
  std::lock_guard lock(m_);
  return preference_;
}

ApiResult<void> ManagedRuntime::set_execution_preference(ExecutionPreference preference) {
  TRY(store_execution_preference(config_.state_dir, preference));
  {
    std::lock_guard lock(m_);
    preference_ = preference;
    gpu_failure_.reset();
    restarts_ = 0;
    ++generation_;
  }
  change_.notify_one();
  return {};
}

std::optional<fs::path> ManagedRuntime::find_engine_locked(std::string_view model, bool gpu) const {
  if (!config_.runtime_dir || model == kParakeetModel) return std::nullopt;
  for (const auto& dir : engine_dir_candidates(*config_.runtime_dir, !gpu)) {
    if (!regular_file(dir / kWorkerProgram)) continue;
    if (gpu ? regular_file(dir / kVulkanBackend) : !anything_at(dir / kVulkanBackend)) return dir;
  }
  return std::nullopt;
}

std::optional<fs::path> ManagedRuntime::find_gpu_engine(std::string_view model) const {
  return find_engine_locked(model, true);
}

std::optional<fs::path> ManagedRuntime::find_cpu_engine(std::string_view model) const {
  return find_engine_locked(model, false);
}

std::optional<ChosenEngine> ManagedRuntime::resolve_start_backend_locked() const {
  std::string model = selected_.value_or("");
  auto gpu = find_engine_locked(model, true);
  auto cpu = [&]() -> std::optional<ChosenEngine> {
    if (auto dir = find_engine_locked(model, false)) return ChosenEngine{*dir, false};
    return std::nullopt;
  };
  switch (preference_) {
    case ExecutionPreference::gpu:
      return gpu ? std::optional<ChosenEngine>(ChosenEngine{*gpu, true}) : std::nullopt;
    case ExecutionPreference::cpu:
      return cpu();
    case ExecutionPreference::automatic:
      if (!gpu_failure_ && gpu) return ChosenEngine{*gpu, true};
      return cpu();
  }
  return std::nullopt;
}

std::optional<ChosenEngine> ManagedRuntime::resolve_start_backend() const {
  std::lock_guard lock(m_);
  return resolve_start_backend_locked();
}

ExecutionStatus ManagedRuntime::resolve_execution() const {
  std::lock_guard lock(m_);
  std::string model = selected_.value_or("");
  ExecutionStatus s{preference_, find_engine_locked(model, false).has_value(),
                    find_engine_locked(model, true).has_value(), gpu_failure_};
  if (!s.fallback_reason && preference_ == ExecutionPreference::automatic && !s.gpu_available && s.cpu_available)
    s.fallback_reason = "vulkan_runtime_missing";
  return s;
}

std::optional<std::string> ManagedRuntime::runtime_problem() const {
  std::lock_guard lock(m_);
  if (!config_.runtime_dir) return "runtime_not_packaged";
  if (!resolve_start_backend_locked()) {
    switch (preference_) {
      case ExecutionPreference::automatic:
        return "compatible_runtime_missing";
      case ExecutionPreference::cpu:
        return "cpu_runtime_missing";
      case ExecutionPreference::gpu:
        return "vulkan_backend_missing";
    }
  }
  if (!config_.converter || !regular_file(*config_.converter)) return "ffmpeg_missing";
  return std::nullopt;
}

void ManagedRuntime::spawn_task(std::function<void(std::stop_token)> work) {
  std::lock_guard lock(tasks_m_);
  // Threads that have finished are joined here, so the list stays short.
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({done, std::jthread([work = std::move(work), done, token = shutdown_.get_token()] {
                      work(token);
                      done->store(true);
                    })});
}

void ManagedRuntime::wait_for_tasks() {
  for (;;) {
    std::vector<Task> running;
    {
      std::lock_guard lock(tasks_m_);
      running.swap(tasks_);
    }
    if (running.empty()) return;
    running.clear();  // joins
  }
}

}  // namespace quorin::api
