#include "launcher/launcher_main.h"

#include <cstdio>

#include "launcher/entry.h"
#include "quorin/platform/linux/instance_client.h"

namespace quorin::desktop {

std::optional<int> launcher_main(const std::vector<std::string>& args) {
  auto answer = answer_command_line(args, [](const std::string& identifier, platform::DictationCommand command) {
    return platform::linux_desktop::send_dictation_command(identifier, command, kDictationCommandLimit);
  });
  if (!answer) return std::nullopt;
  std::fputs(answer->out.c_str(), stdout);
  std::fputs(answer->err.c_str(), stderr);
  return answer->status;
}

}  // namespace quorin::desktop
