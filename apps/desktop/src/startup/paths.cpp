#include "startup/paths.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "launcher/identity.h"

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

fs::path config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) return xdg;
  if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) return fs::path(home) / ".config";
  return {};
}

fs::path program_path() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The desktop program runs under the launcher beside it, which is what users start.
  auto launcher = exe.parent_path() / kLauncherName;
  return exe.filename() == kShellProgramName && fs::is_regular_file(launcher, ec) ? launcher : exe;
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

void set_service_paths(api::ServiceConfig& config, const DataPaths& paths) {
  config.data_dir = paths.data.string();
  config.state_dir = paths.state.string();
  config.models_dir = paths.models.string();
  config.vocabulary_path = paths.vocabulary.string();
  config.desktop_in_process = true;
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

void set_runtime_paths(api::ServiceConfig& config, const fs::path& app_dir) {
  auto converter = app_dir / "runtime/ffmpeg/ffmpeg";
  std::error_code ec;
  if (!fs::is_regular_file(converter, ec)) {
    if (auto found = find_on_path("ffmpeg"); !found.empty()) converter = found;
  }
  config.runtime_dir = (app_dir / "runtime/whisper").string();
  config.local_stt_ffmpeg = converter.string();
}

}  // namespace quorin::desktop
