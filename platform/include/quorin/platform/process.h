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
// Moves the process into a session of its own, so the kernel shares the CPU between it (with the
// processes it starts) and the rest of the launching session as groups rather than thread by
// thread: a many-threaded build started beside it then slows it far less. A process its shell
// started as a job leads its own group already and keeps its session (and the terminal's signals).
void schedule_apart();

// Asks for the program to be started again once it has ended: `program` with `args` (without the
// program name) replaces this process, keeping its environment. The last request wins.
void request_restart(std::filesystem::path program, std::vector<std::string> args);
// Called by the entry after the shell has ended: replaces the process when a restart was asked
// for; returns only when none was or the replacement failed.
void restart_if_requested();

}  // namespace quorin::platform
