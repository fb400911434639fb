#pragma once
// Named points between the durable steps of recording writes. Tests install a hook to stop the
// process at each point in turn and prove that no stop leaves a torn recording.
#include <string_view>

namespace quorin::api::fault {

using Hook = void (*)(std::string_view point);

// Installs (or with nullptr removes) the process-wide hook.
void set_hook(Hook hook);
// Calls the hook when one is installed; free otherwise.
void point(std::string_view name);

}  // namespace quorin::api::fault
