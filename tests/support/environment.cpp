#include "environment.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace quorin::testing {

namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry)
    if (std::ranges::none_of(overrides, [&](const std::string& o) { return name_of(o) == name_of(*entry); }))
      out.emplace_back(*entry);
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::vector<char*> pointers_to(std::vector<std::string>& entries) {
  std::vector<char*> out;
  for (auto& e : entries) out.push_back(e.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace quorin::testing
