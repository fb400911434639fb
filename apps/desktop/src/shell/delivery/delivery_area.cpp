#include "shell/delivery/delivery_area.h"

#include <quorin/platform/process.h>

namespace quorin::desktop {

std::uint32_t current_process_id() { return platform::current_process_id(); }

}  // namespace quorin::desktop
