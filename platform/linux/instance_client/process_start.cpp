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

namespace {

// The fields after the command name, which may hold spaces and parentheses: they follow the last
// ')'. f[0] is the state (field 3), f[1] the parent (field 4), f[19] the start time (field 22).
std::vector<std::string> stat_fields(std::string_view stat) {
  std::vector<std::string> f;
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return f;
  std::istringstream fields{std::string(stat.substr(close + 1))};
  for (std::string s; fields >> s;) f.push_back(s);
  return f;
}

std::optional<std::uint64_t> positive(const std::string& field) {
  char* end = nullptr;
  auto value = std::strtoull(field.c_str(), &end, 10);
  if (!end || *end != '\0' || value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> stat_start_time(std::string_view stat) {
  auto f = stat_fields(stat);
  if (f.size() < 20 || f[0] == "Z" || f[0] == "X") return std::nullopt;
  return positive(f[19]);
}

std::optional<std::uint64_t> stat_parent(std::string_view stat) {
  auto f = stat_fields(stat);
  return f.size() < 2 ? std::nullopt : positive(f[1]);
}

}  // namespace quorin::platform::linux_desktop
