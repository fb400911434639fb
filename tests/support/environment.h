#pragma once

#include <string>
#include <vector>

namespace quorin::testing {

// This process's environment with each "NAME=VALUE" of `overrides` in place of its own NAME, for a
// child's execve or posix_spawn; made before a fork, since the child may not allocate.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// The null-ended pointers into `entries` that execve and posix_spawn take.
std::vector<char*> pointers_to(std::vector<std::string>& entries);

}  // namespace quorin::testing
