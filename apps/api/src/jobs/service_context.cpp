#include "jobs/service_context.h"

#include "lib/config.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> as_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return fs::path(*text);
}

std::optional<fs::path> existing(fs::path path, fs::file_type type) {
  std::error_code ec;
  if (fs::status(path, ec).type() == type) return path;
  return std::nullopt;
}

}  // namespace

ApiError data_dir_unset_error() {
  return ApiError::permanent(ErrorCode::storage_failed, "Set QUORIN_DATA_DIR to a private writable data directory.");
}

ApiResult<fs::path> resolve_data_dir(const ServiceConfig& config) {
  if (auto dir = as_path(config.data_dir)) return *dir;
  // The user's local data folder: XDG_DATA_HOME when it is absolute, else ~/.local/share.
  if (auto xdg = as_path(config.xdg_data_home); xdg && xdg->is_absolute()) return *xdg / "VarnexQuorin/Data";
  if (auto home = as_path(config.home); home && !home->empty()) return *home / ".local/share" / "VarnexQuorin/Data";
  return std::unexpected(data_dir_unset_error());
}

fs::path sibling_or_child_dir(const fs::path& dir, std::string_view sibling, std::string_view child) {
  if (dir.filename() == "Data" && dir.has_parent_path() && dir.parent_path() != dir) return dir.parent_path() / sibling;
  return dir / child;
}

std::optional<fs::path> package_root() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  auto root = exe.parent_path().parent_path();
  if (root.empty() || !existing(root / "resources.json", fs::file_type::regular)) return std::nullopt;
  return root;
}

ApiResult<RuntimePaths> resolve_runtime_paths(const ServiceConfig& config) {
  RuntimePaths paths;
  paths.data_dir = TRY(resolve_data_dir(config));
  auto root = package_root();
  if (auto dir = as_path(config.runtime_dir))
    paths.runtime_dir = *dir;
  else if (root)
    paths.runtime_dir = existing(*root / "runtime" / "whisper", fs::file_type::directory);
  if (auto ffmpeg = as_path(config.local_stt_ffmpeg))
    paths.ffmpeg_path = *ffmpeg;
  else if (root)
    paths.ffmpeg_path = existing(*root / "runtime" / "ffmpeg" / "ffmpeg", fs::file_type::regular);
  paths.startup_timeout = config.local_stt_startup;
  paths.vulkan_devices = config.vulkan_devices;
  paths.self_hosted = !root && !config.desktop_in_process;
  paths.engine_url_set = config.local_stt_url.has_value();
  auto state = as_path(config.state_dir);
  paths.state_dir = state ? *state : sibling_or_child_dir(paths.data_dir, "State", "state");
  auto models = as_path(config.models_dir);
  paths.models_dir = models ? *models : sibling_or_child_dir(paths.data_dir, "Models", "models");
  return paths;
}

RuntimeStateView ServiceContext::managed_runtime_state() const {
  auto state = managed->status();
  RuntimeStateView view{runtime_state_json(state), std::nullopt};
  if (std::holds_alternative<engine_state::Ready>(state)) view.ready_model = runtime_state_model(state);
  return view;
}

ApiResult<std::shared_ptr<ServiceContext>> load_transcription_settings(const RuntimePaths& paths, ProviderKeyStore keys,
                                                                       ManagedCatalog catalog) {
  if (!ensure_store_dir(paths.state_dir))
    return std::unexpected(
        ApiError::transient(ErrorCode::storage_failed,
                            "Transcription settings storage is unavailable; previously saved choices "
                            "were not intentionally removed."));
  ManagedRuntimeConfig engine{paths.models_dir, paths.state_dir, paths.runtime_dir, paths.ffmpeg_path,
                              paths.startup_timeout};
  engine.vulkan_devices = paths.vulkan_devices;
  auto managed = TRY(ManagedRuntime::open(std::move(engine), std::move(catalog)));
  return std::make_shared<ServiceContext>(ServiceContext{paths, std::move(keys), std::move(managed)});
}

}  // namespace quorin::api
