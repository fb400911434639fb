#pragma once
// The start time of a process, which tells a process from a later one given the same id.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorin::platform::linux_desktop {

// Clock ticks after boot, from /proc/<pid>/stat; none when the process has ended (also when it is
// a zombie).
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

// The same from the text of a stat line; and its parent process's id, none for a process without
// one.
std::optional<std::uint64_t> stat_start_time(std::string_view stat);
std::optional<std::uint64_t> stat_parent(std::string_view stat);

}  // namespace quorin::platform::linux_desktop
