#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "quorin/platform/process.h"

namespace quorin::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void keep_new_files_private() { ::umask(077); }

namespace {
std::mutex g_restart_mutex;
std::optional<std::pair<std::filesystem::path, std::vector<std::string>>> g_restart;
}  // namespace

void request_restart(std::filesystem::path program, std::vector<std::string> args) {
  std::lock_guard lock(g_restart_mutex);
  g_restart.emplace(std::move(program), std::move(args));
}

void restart_if_requested() {
  std::optional<std::pair<std::filesystem::path, std::vector<std::string>>> restart;
  {
    std::lock_guard lock(g_restart_mutex);
    restart = std::move(g_restart);
  }
  if (!restart) return;
  // An argument vector, never a shell; every descriptor of this run is close-on-exec, so the
  // new program takes its locks afresh.
  std::vector<char*> argv;
  std::string name = restart->first.string();
  argv.push_back(name.data());
  for (auto& a : restart->second) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(name.c_str(), argv.data());
}

}  // namespace quorin::platform
