#include "shell/delivery/delivery_area.h"

#include <unistd.h>

namespace quorin::desktop {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quorin::desktop
