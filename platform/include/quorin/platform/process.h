#pragma once
// Facts about this process and settings that hold for all of it.
#include <cstdint>

namespace quorin::platform {

std::uint32_t current_process_id();
// Files and folders the process creates from now on are its user's alone, whatever mode a
// library asks for.
void keep_new_files_private();

}  // namespace quorin::platform
