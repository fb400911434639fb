#include "launcher/entry.h"

#include <cstdint>
#include <cstdio>

namespace quorin::desktop {

namespace {

LauncherAnswer usage_error(const std::string& message) { return {2, "", message + "\n" + kUsage + kHelpHint + "\n"}; }

LauncherAnswer send_dictation(const CommandLine& line, const DictationSender& send) {
  auto sent = send(instance_identifier(line.flags.root), *line.dictation);
  if (sent) return {};
  switch (sent.error()) {
    case platform::InstanceFailure::not_running:
      return {1, "", std::string(kNotRunning) + "\n"};
    case platform::InstanceFailure::no_session:
      return {1, "", std::string(kNoSession) + "\n"};
    case platform::InstanceFailure::superseded:
      return {1, "", std::string(kSuperseded) + "\n"};
    case platform::InstanceFailure::busy:
      return {1, "", std::string(kBusy) + "\n"};
    case platform::InstanceFailure::no_answer:
      break;
  }
  return {1, "", std::string(kNoAnswer) + "\n"};
}

}  // namespace

std::string instance_identifier(const std::optional<std::filesystem::path>& root) {
  if (!root) return kAppIdentifier;
  // The same folder however it was written: "/a/b/", "/a//b" and "/a/./b" are "/a/b".
  auto normal = root->lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  // FNV-1a: a name element of letters and digits, the same in every program that forms it.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : normal.string()) hash = (hash ^ c) * 0x100000001b3ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kAppIdentifier) + ".root_" + hex;
}

std::optional<LauncherAnswer> answer_command_line(const std::vector<std::string>& args, const DictationSender& send) {
  // Probe runs report their own failures (in "probe.json", with status 2).
  if (find_probe(args)) return std::nullopt;
  auto line = parse_command_line(args);
  if (!line) return usage_error(line.error());
  if (line->help) return LauncherAnswer{0, std::string(kUsage) + kHelpDetails, ""};
  if (line->version) return LauncherAnswer{0, std::string(kProductName) + " " + kVersion + "\n", ""};
  if (line->dictation) return send_dictation(*line, send);
  return std::nullopt;
}

}  // namespace quorin::desktop
