#pragma once
// Facts about this process and settings that hold for all of it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorin::platform {

std::uint32_t current_process_id();
// Files and folders the process creates from now on are its user's alone, whatever mode a
// library asks for.
void keep_new_files_private();

// Asks for the program to be started again once it has ended: `program` with `args` (without the
// program name) replaces this process, keeping its environment. The last request wins.
void request_restart(std::filesystem::path program, std::vector<std::string> args);
// Called by the entry after the shell has ended: replaces the process when a restart was asked
// for; returns only when none was or the replacement failed.
void restart_if_requested();

}  // namespace quorin::platform
