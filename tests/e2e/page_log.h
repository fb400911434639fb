#pragma once
// For the program's test build only: what its pages receive, written to a file a test reads.
// Scripts of the test run in the pages beside the pages' own; they call the page command
// "e2e_log", which this platform answers itself (the shell never sees it) by appending
// "<window label> <argument JSON>" as one line, in the order the calls arrive. A script waits for
// a step of the test by calling "e2e_reply" until its answer, the number of lines the test has
// written to the file beside the log ("<log>.reply"), grows to what it waits for.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "quorin/platform/desktop.h"

namespace quorin::e2e {

// `scripts`: by window label, a script run in that window's page after every load of it (a
// reloaded panel keeps being followed).
std::unique_ptr<platform::Platform> with_page_log(std::unique_ptr<platform::Platform> real, std::filesystem::path log,
                                                  std::map<std::string, std::string> scripts);

}  // namespace quorin::e2e
