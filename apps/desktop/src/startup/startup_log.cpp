#include "startup/startup_log.h"

#include <string>
#include <system_error>

#include <quorin/platform/file_io.h>

#include "lib/store.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

fs::path startup_log_path(const fs::path& root) { return root / "State" / "startup.log"; }

void log_startup(const fs::path& root, std::string_view message, const Clock& clock) {
  std::error_code ec;
  auto state = root / "State";
  // A failure may be logged before anything made the root: every missing level is owner-only.
  if (!api::ensure_store_dir(state)) return;
  fs::permissions(state, fs::perms::owner_all, ec);
  auto path = startup_log_path(root);
  if (auto size = fs::file_size(path, ec); !ec && size > kStartupLogLimit) fs::remove(path, ec);
  namespace open = platform::open_flags;
  int fd = platform::open_file(path, open::write | open::create | open::append | open::no_follow);
  if (fd < 0) return;
  std::string line = std::to_string(clock.now_ms()) + " " + std::string(message) + "\n";
  // One write, so lines of different writers never interleave.
  [[maybe_unused]] auto n = platform::write_some(fd, line.data(), line.size());
  platform::close_file(fd);
}

}  // namespace quorin::desktop
