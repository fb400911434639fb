#pragma once
// Test builds only: a probe run's dictation pastes into the window named by "fixture-target.json"
// in the user data root, {"window": id, "pid": process id}, since a probe has no focused target.
#include "startup/shell.h"

namespace quorin::desktop::testing {

void install_fixture_target(Shell& shell);

}  // namespace quorin::desktop::testing
