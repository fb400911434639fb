#include "startup/paths.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <quorin/platform/threads.h>

namespace quorin::desktop {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> default_data_root() {
  // XDG requires an absolute XDG_DATA_HOME; a relative one is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / "VarnexQuorin";
  if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
    return fs::path(home) / ".local" / "share" / "VarnexQuorin";
  return std::unexpected(kUserDataUnavailable);
}

DataPaths data_paths(const fs::path& root) {
  DataPaths p;
  p.root = root;
  p.data = root / "Data";
  p.state = root / "State";
  p.models = root / "Models";
  p.vocabulary = p.data / "vocabulary.json";
  p.captures = p.data / "native-recordings";
  p.desktop_lock = p.data / "desktop.lock";
  return p;
}

std::vector<std::pair<std::string, std::string>> service_environment(const DataPaths& paths) {
  return {{"QUORIN_DATA_DIR", paths.data.string()},
          {"QUORIN_STATE_DIR", paths.state.string()},
          {"QUORIN_MODELS_DIR", paths.models.string()},
          {"QUORIN_VOCABULARY_PATH", paths.vocabulary.string()},
          {"QUORIN_DESKTOP_IN_PROCESS", "1"}};
}

namespace {

fs::path find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    auto end = rest.find(':');
    fs::path dir(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!dir.is_absolute()) continue;
    std::error_code ec;
    auto candidate = dir / name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> runtime_environment(const fs::path& app_dir) {
  auto converter = app_dir / "runtime/ffmpeg/ffmpeg";
  std::error_code ec;
  if (!fs::is_regular_file(converter, ec)) {
    if (auto found = find_on_path("ffmpeg"); !found.empty()) converter = found;
  }
  return {{"QUORIN_RUNTIME_DIR", (app_dir / "runtime/whisper").string()},
          {"QUORIN_LOCAL_STT_FFMPEG", converter.string()}};
}

void write_environment(const std::vector<std::pair<std::string, std::string>>& variables) {
  for (const auto& [name, value] : variables) {
    if (const char* now = std::getenv(name.c_str()); now && value == now) continue;
    if (platform::threads_started()) {
      std::fputs("the environment was to change after the program started a thread\n", stderr);
      std::abort();
    }
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) std::abort();
  }
}

}  // namespace quorin::desktop
