#pragma once
// "--dictation ..." on the program's command line: handed to the running copy over the session bus.
#include <string>
#include <vector>

namespace quorin::desktop {

// The process's exit status; what went wrong is written to standard error.
int dictation_main(const std::vector<std::string>& args);

}  // namespace quorin::desktop
