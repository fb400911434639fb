#include "writing/local_text/state.h"

#include <quorin/platform/file_io.h>

#include <cstring>

#include "jobs/service_context.h"
#include "writing/local_text/runtime.h"
#include "writing/models/text_models.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

ApiError local_unavailable(std::string_view message) {
  return ApiError::transient(ErrorCode::provider_unavailable, std::string(message));
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

// The worker's build folder for the processor: "vulkan" must carry the GPU library, "cpu" must not.
std::optional<fs::path> build_dir(const std::optional<fs::path>& runtime_folder, bool gpu) {
  if (!runtime_folder) return std::nullopt;
  auto candidate = *runtime_folder / (gpu ? "vulkan" : "cpu");
  if (!regular_file(candidate / kTextWorkerProgram)) return std::nullopt;
  if (regular_file(candidate / kVulkanBackend) != gpu) return std::nullopt;
  return candidate;
}

template <class T>
T little_endian(const unsigned char* bytes) {
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

// The start of a GGUF file: its magic, a version the worker reads (2 or 3), and at least one
// tensor and one metadata entry.
bool gguf_header(const fs::path& file) {
  unsigned char head[24];
  int fd = platform::open_file(file, platform::open_flags::read | platform::open_flags::no_follow);
  if (fd < 0) return false;
  const auto n = platform::read_some_at(fd, head, sizeof head, 0);
  platform::close_file(fd);
  if (n != static_cast<std::ptrdiff_t>(sizeof head) || std::memcmp(head, "GGUF", 4) != 0) return false;
  const auto version = little_endian<std::uint32_t>(head + 4);
  return (version == 2 || version == 3) && little_endian<std::uint64_t>(head + 8) > 0 &&
         little_endian<std::uint64_t>(head + 16) > 0;
}

// A file for a model without a published digest is its weights when it is a GGUF file that the
// worker's CPU build loads.
UnpublishedWeightsCheck loads_in_worker(std::optional<fs::path> runtime_folder) {
  return [runtime_folder = std::move(runtime_folder)](const fs::path& file, std::stop_token stop) {
    if (!gguf_header(file)) return UnpublishedWeights::not_a_model;
    auto cpu = build_dir(runtime_folder, false);
    if (!cpu) return UnpublishedWeights::no_engine;
    switch (check_local_text_load(*cpu, file.parent_path(), file.filename().string(), std::move(stop))) {
      case WorkerLoad::loaded:
        return UnpublishedWeights::accepted;
      case WorkerLoad::stopped:
        return UnpublishedWeights::stopped;
      case WorkerLoad::not_started:
        return UnpublishedWeights::no_engine;
      case WorkerLoad::refused:
        break;
    }
    return UnpublishedWeights::not_loadable;
  };
}

}  // namespace

ApiResult<std::shared_ptr<LocalTextState>> open_local_text_state(const RuntimePaths& paths,
                                                                 const ManagedCatalog& installed) {
  std::optional<fs::path> runtime_folder;
  if (paths.runtime_dir) {
    auto speech = paths.runtime_dir->lexically_normal();
    if (!speech.has_filename()) speech = speech.parent_path();
    if (speech.has_parent_path() && speech.parent_path() != speech) runtime_folder = speech.parent_path() / "text";
  }
  ManagedRuntimeConfig config;
  config.models_dir = paths.models_dir / "text";
  config.state_dir = paths.state_dir / "text-models";
  config.start_limit = std::chrono::seconds(180);
  config.start_supervisor = false;  // the text store runs no worker of its own
  config.vulkan_devices = paths.vulkan_devices;
  config.unpublished_check = loads_in_worker(runtime_folder);
  auto catalog = installed ? installed : std::make_shared<const std::vector<ManagedModel>>(local_text_model_catalog());
  auto store = TRY(ManagedRuntime::open(std::move(config), std::move(catalog)));
  return std::make_shared<LocalTextState>(std::move(runtime_folder), std::move(store));
}

const std::vector<ManagedModel>& local_text_model_catalog() {
  static const std::vector<ManagedModel> catalog{
      {std::string(kLocalTextModelIds[0]), "Qwen3 4B Instruct 2507 (Q4_K_M)", "qwen3-4b-instruct-q4.gguf", "",
       "Qwen3-4B-Instruct-2507-GGUF", "", "Apache-2.0",
       "Published by Alibaba (China). Smaller and faster of the two. 8192-token shared input/output context; results "
       "remain separate from raw dictation.",
       "auto", 2'497'280'448},
      {std::string(kLocalTextModelIds[1]), "Mistral 7B Instruct v0.3 (Q4_K_M)", "mistral-7b-instruct-v0.3-q4.gguf", "",
       "Mistral-7B-Instruct-v0.3-GGUF", "", "Apache-2.0",
       "Published by Mistral AI (France). Larger download and slower on CPU. 8192-token shared input/output context; "
       "results remain separate from raw dictation.",
       "auto", 4'372'812'000},
  };
  return catalog;
}

LocalRequestLock::Held::~Held() {
  if (!lock_) return;
  {
    std::lock_guard l(lock_->m_);
    lock_->held_ = false;
  }
  lock_->cv_.notify_one();
}

std::optional<LocalRequestLock::Held> LocalRequestLock::acquire(std::stop_token stop) {
  std::unique_lock l(m_);
  if (!cv_.wait(l, stop, [&] { return !held_; })) return std::nullopt;
  held_ = true;
  return Held(this);
}

bool LocalRequestLock::busy() const {
  std::lock_guard l(m_);
  return held_;
}

std::optional<LocalTextExecution> LocalTextState::last_execution() const {
  std::lock_guard l(last_m_);
  return last_;
}

void LocalTextState::record_execution(LocalTextExecution execution) {
  std::lock_guard l(last_m_);
  last_ = std::move(execution);
}

std::optional<fs::path> local_text_runtime_dir(const LocalTextState& state, bool gpu) {
  return build_dir(state.runtime_folder(), gpu);
}

bool local_text_model_ready(const LocalTextState& state, std::string_view id) {
  return state.store().installed_weights(id) &&
         (local_text_runtime_dir(state, true) || local_text_runtime_dir(state, false));
}

std::vector<TextModelOption> local_text_model_options(const LocalTextState* state) {
  std::vector<TextModelOption> options;
  for (auto id : kLocalTextModelIds)
    options.push_back({ModelSelection{ProviderId::local, std::string(id)}, state && local_text_model_ready(*state, id),
                       ExecutionLocation::self_hosted_server, std::nullopt});
  return options;
}

std::string local_text_models_status(const LocalTextState& state) {
  // nlohmann's objects keep their members in ascending byte order.
  json::Value report = json::Value::object();
  report["cpu_available"] = local_text_runtime_dir(state, false).has_value();
  report["gpu_available"] = local_text_runtime_dir(state, true).has_value();
  if (auto last = state.last_execution())
    report["last_execution"] = {{"backend", last->backend}, {"fallback", last->fallback}, {"model", last->model}};
  else
    report["last_execution"] = nullptr;
  json::Value models = json::Value::array();
  for (const auto& m : state.store().catalog())
    models.push_back({{"bytes", m.bytes},
                      {"display_name", m.display_name},
                      {"id", m.id},
                      {"license", m.license},
                      {"notes", m.notes},
                      {"sha256", m.sha256},
                      {"source_url", m.source_url},
                      {"weights", install_state_value(state.store().install_state(m.id))}});
  report["models"] = std::move(models);
  report["requested"] = std::string(execution_preference_name(state.store().execution_preference()));
  report["supported"] = true;
  return report.dump();
}

ApiResult<std::string> run_local_text_model(LocalTextState& state, std::string_view model_id,
                                            std::string_view instructions, std::string_view input,
                                            std::stop_token stop) {
  auto& store = state.store();
  auto share = TRY(store.model_change_read_guard());
  const auto* model = store.find_catalog_model(model_id);
  if (!model || !store.installed_weights(model_id))
    return std::unexpected(local_unavailable("Download and verify the local text model in Settings → Models."));
  const auto gpu_dir = local_text_runtime_dir(state, true);
  const auto cpu_dir = local_text_runtime_dir(state, false);
  auto run = [&](const fs::path& dir, bool gpu) {
    return run_local_text_worker(
        {dir, store.config().models_dir, model->file_name, gpu, gpu ? store.config().vulkan_devices : std::nullopt},
        instructions, input, stop);
  };
  auto on_cpu = [&](bool fallback) -> ApiResult<std::string> {
    if (!cpu_dir)
      return std::unexpected(
          local_unavailable("The local text CPU runtime is not installed. Repair the installation."));
    auto text = TRY(run(*cpu_dir, false));
    state.record_execution({std::string(model_id), "cpu", fallback});
    return text;
  };
  const auto preference = store.execution_preference();
  if (preference == ExecutionPreference::cpu) return on_cpu(false);
  if (!gpu_dir) {
    if (preference == ExecutionPreference::gpu)
      return std::unexpected(local_unavailable("The local text GPU runtime is not installed."));
    return on_cpu(true);
  }
  auto text = run(*gpu_dir, true);
  if (text) {
    state.record_execution({std::string(model_id), "vulkan", false});
    return text;
  }
  const auto code = text.error().code;
  if (preference == ExecutionPreference::automatic &&
      (code == ErrorCode::provider_unavailable || code == ErrorCode::provider_failed))
    return on_cpu(true);
  return text;
}

}  // namespace quorin::api
