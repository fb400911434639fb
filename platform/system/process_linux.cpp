#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "quorin/platform/process.h"

namespace quorin::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void keep_new_files_private() { ::umask(077); }

}  // namespace quorin::platform
