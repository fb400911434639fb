#pragma once
// The service's folders and engine settings as the environment gives them, and the process-wide
// service context built from them: the provider key store, the transcription settings and the
// managed speech engine's state.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <quorin/platform/secrets.h>

#include "lib/api_error.h"
#include "lib/config.h"
#include "lib/sync.h"
#include "local_stt/managed.h"
#include "local_stt/preview_routes.h"
#include "providers/keys.h"

namespace quorin::api {

struct RuntimePaths {
  std::filesystem::path data_dir;
  std::filesystem::path state_dir;
  std::filesystem::path models_dir;
  std::optional<std::filesystem::path> runtime_dir;
  std::optional<std::filesystem::path> ffmpeg_path;
  std::chrono::seconds startup_timeout{kDefaultEngineStartup};
  std::optional<std::string> vulkan_devices;
  bool self_hosted{true};
  bool engine_url_set{false};  // QUORIN_LOCAL_STT_URL names a self-hosted engine
};

// The folders and engine settings `config` gives; creates nothing.
ApiResult<RuntimePaths> resolve_runtime_paths(const ServiceConfig& config);
// QUORIN_DATA_DIR, else the user's data folder joined with "VarnexQuorin/Data".
ApiResult<std::filesystem::path> resolve_data_dir(const ServiceConfig& config);
// "<parent>/<sibling>" for a folder whose last component is exactly "Data", else "<dir>/<child>".
std::filesystem::path sibling_or_child_dir(const std::filesystem::path& dir, std::string_view sibling,
                                           std::string_view child);
// The folder two levels above the running program when it holds "resources.json".
std::optional<std::filesystem::path> package_root();

ApiError data_dir_unset_error();

// The managed speech engine's state as the provider list shows it.
struct RuntimeStateView {
  std::string json{"null"};  // the tagged engine state object; null while there is no engine
  std::optional<std::string> ready_model;
};

struct ServiceContext {
  RuntimePaths paths;
  ProviderKeyStore keys;
  std::shared_ptr<ManagedRuntime> managed;

  RuntimeStateView managed_runtime_state() const;
};

// Creates the state folder and opens the engine state over the catalog's models; the settings
// document itself is read by the settings routes.
ApiResult<std::shared_ptr<ServiceContext>> load_transcription_settings(const RuntimePaths& paths, ProviderKeyStore keys,
                                                                       ManagedCatalog catalog);

}  // namespace quorin::api
