#include "quorin/platform/linux/process_start.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorin::platform::linux_desktop {

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  return stat_start_time(stat);
}

std::optional<std::uint64_t> stat_start_time(std::string_view stat) {
  // The command name may hold spaces and parentheses; the fields follow the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(stat.substr(close + 1))};
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  // f[0] is the state (field 3), f[19] the start time (field 22).
  if (f.size() < 20 || f[0] == "Z" || f[0] == "X") return std::nullopt;
  char* end = nullptr;
  auto start = std::strtoull(f[19].c_str(), &end, 10);
  if (!end || *end != '\0' || start == 0) return std::nullopt;
  return start;
}

}  // namespace quorin::platform::linux_desktop
