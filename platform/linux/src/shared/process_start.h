#pragma once
// The start time of a process, which tells a process from a later one given the same id.
#include <cstdint>
#include <optional>

namespace quorin::platform::linux_desktop {

// Clock ticks after boot, from /proc/<pid>/stat; none when the process has ended (also when it is
// a zombie).
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

}  // namespace quorin::platform::linux_desktop
