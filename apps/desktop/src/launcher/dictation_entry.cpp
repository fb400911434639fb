#include "launcher/dictation_entry.h"

namespace quorin::desktop {

bool is_dictation_command_line(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == kDictationFlag;
}

DictationOutcome run_dictation_command(const std::vector<std::string>& args, const DictationSender& send) {
  auto command = args.size() == 2 ? platform::parse_dictation_command(args[1]) : std::nullopt;
  if (!command) return {2, kDictationUsage};
  auto sent = send(*command);
  if (sent) return {};
  if (sent.error().failure == platform::InstanceFailure::not_running) return {1, kNotRunning};
  return {1, kUnreachable + sent.error().detail};
}

}  // namespace quorin::desktop
