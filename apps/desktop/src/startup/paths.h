#pragma once
// The folders start-up settles and the configuration it installs for the in-process service.
#include <expected>
#include <filesystem>
#include <string>

#include "lib/config.h"

namespace quorin::desktop {

inline constexpr const char* kUserDataUnavailable = "User data directory unavailable.";

// $XDG_DATA_HOME/VarnexQuorin, else ~/.local/share/VarnexQuorin.
std::expected<std::filesystem::path, std::string> default_data_root();
// $XDG_CONFIG_HOME, else ~/.config; empty when neither is known.
std::filesystem::path config_home();
// The program users run (the launcher of the running desktop program); empty when it cannot be
// found.
std::filesystem::path program_path();

struct DataPaths {
  std::filesystem::path root;
  std::filesystem::path data;          // root/Data
  std::filesystem::path state;         // root/State
  std::filesystem::path models;        // root/Models
  std::filesystem::path vocabulary;    // root/Data/vocabulary.json
  std::filesystem::path captures;      // root/Data/native-recordings
  std::filesystem::path desktop_lock;  // root/Data/desktop.lock
};
DataPaths data_paths(const std::filesystem::path& root);

// The service's folders and the in-process flag, over what the environment set.
void set_service_paths(api::ServiceConfig& config, const DataPaths& paths);
// The packaged speech runtime and the converter, set once the runtime is verified. The converter
// is the packaged one when present, else the one on PATH.
void set_runtime_paths(api::ServiceConfig& config, const std::filesystem::path& app_dir);

}  // namespace quorin::desktop
