#include "storage/data_root.h"

#include <cstdlib>
#include <optional>

namespace quorin::desktop::storage {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

StoreResult<fs::path> default_data_root() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / "VarnexQuorin";
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / "VarnexQuorin";
  return std::unexpected(std::string(kUserDataUnavailable));
}

}  // namespace quorin::desktop::storage
