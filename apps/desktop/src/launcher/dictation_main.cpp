#include "launcher/dictation_main.h"

#include <cstdio>

#include "launcher/dictation_entry.h"
#include "quorin/platform/linux/instance_client.h"

namespace quorin::desktop {

int dictation_main(const std::vector<std::string>& args) {
  auto outcome = run_dictation_command(args, [](platform::DictationCommand command) {
    return platform::linux_desktop::send_dictation_command(kAppIdentifier, command);
  });
  if (!outcome.message.empty()) std::fprintf(stderr, "%s\n", outcome.message.c_str());
  return outcome.status;
}

}  // namespace quorin::desktop
