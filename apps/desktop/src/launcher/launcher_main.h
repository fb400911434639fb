#pragma once
// What both programs do first with their command line (launcher/entry.h), over the session bus.
#include <optional>
#include <string>
#include <vector>

namespace quorin::desktop {

// The process's exit status when the command line was answered here; none when it is the desktop
// program's.
std::optional<int> launcher_main(const std::vector<std::string>& args);

}  // namespace quorin::desktop
