#pragma once
// The folders start-up settles and the environment it writes for the in-process service.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorin::desktop {

inline constexpr const char* kUserDataUnavailable = "User data directory unavailable.";

// $XDG_DATA_HOME/VarnexQuorin, else ~/.local/share/VarnexQuorin.
std::expected<std::filesystem::path, std::string> default_data_root();

struct DataPaths {
  std::filesystem::path root;
  std::filesystem::path data;        // root/Data
  std::filesystem::path state;       // root/State
  std::filesystem::path models;      // root/Models
  std::filesystem::path vocabulary;  // root/Data/vocabulary.json
  std::filesystem::path captures;    // root/Data/native-recordings
  std::filesystem::path desktop_lock;  // root/Data/desktop.lock
};
DataPaths data_paths(const std::filesystem::path& root);

// The service's folders and the in-process flag, in the order they are written.
std::vector<std::pair<std::string, std::string>> service_environment(const DataPaths& paths);
// The packaged speech runtime and the converter, written once the runtime is verified. The
// converter is the packaged one when present, else the one on PATH.
std::vector<std::pair<std::string, std::string>> runtime_environment(const std::filesystem::path& app_dir);

// Sets every variable, overwriting inherited values. The process cannot go on without its
// configuration, so a failure to set one ends it; so does a change once the program has started a
// thread (setting the environment is safe only while nothing else can read it). A variable that
// already holds its value is left alone.
void write_environment(const std::vector<std::pair<std::string, std::string>>& variables);

}  // namespace quorin::desktop
