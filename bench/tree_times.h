#pragma once
// Processor time of a program and the processes it started, read from /proc.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "lib/store.h"

namespace quorin::bench {

// User and system time, in clock ticks, of `root` and all its descendants.
struct TreeTimes {
  std::uint64_t all{0};
  std::uint64_t web{0};  // WebKit's helper processes
};

inline TreeTimes tree_times(pid_t root) {
  TreeTimes out;
  for (pid_t pid : quorin::testing::desktop::process_tree(root)) {
    auto stat = api::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid ... utime stime": comm may hold spaces, so fields count from its ')'.
    const auto open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13) continue;
    const auto ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
    out.all += ticks;
    if (stat->substr(open + 1, close - open - 1).starts_with("WebKit")) out.web += ticks;
  }
  return out;
}

}  // namespace quorin::bench
