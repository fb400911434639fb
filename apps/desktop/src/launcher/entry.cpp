#include "launcher/entry.h"

#include <cstdint>
#include <cstdio>

#include "launcher/command_line.h"

namespace quorin::desktop {

namespace {

constexpr const char* kUserRootFlag = "--user-root";

struct DictationRequest {
  std::optional<std::filesystem::path> root;
  platform::DictationCommand command;
};

bool is_dictation_command_line(const std::vector<std::string>& args) {
  return (!args.empty() && args[0] == kDictationFlag) ||
         (args.size() >= 3 && args[0] == kUserRootFlag && args[2] == kDictationFlag);
}

std::expected<DictationRequest, std::string> parse_dictation(std::vector<std::string> args) {
  DictationRequest request{};
  if (args[0] == kUserRootFlag) {
    request.root = std::filesystem::path(args[1]);
    if (!request.root->is_absolute()) return std::unexpected(kRootNotAbsoluteMessage);
    args.erase(args.begin(), args.begin() + 2);
  }
  auto command = args.size() == 2 ? platform::parse_dictation_command(args[1]) : std::nullopt;
  if (!command) return std::unexpected(kDictationUsage);
  request.command = *command;
  return request;
}

LauncherAnswer usage_error(const std::string& message) { return {2, "", message + "\n" + kHelpHint + "\n"}; }

LauncherAnswer send_dictation(const DictationRequest& request, const DictationSender& send) {
  auto sent = send(instance_identifier(request.root), request.command);
  if (sent) return {};
  switch (sent.error()) {
    case platform::InstanceFailure::not_running:
      return {1, "", std::string(kNotRunning) + "\n"};
    case platform::InstanceFailure::no_session:
      return {1, "", std::string(kNoSession) + "\n"};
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
  if (args == std::vector<std::string>{"--help"}) return LauncherAnswer{0, kHelp, ""};
  if (args == std::vector<std::string>{"--version"})
    return LauncherAnswer{0, std::string(kProductName) + " " + kVersion + "\n", ""};
  if (is_dictation_command_line(args)) {
    auto request = parse_dictation(args);
    return request ? send_dictation(*request, send) : usage_error(request.error());
  }
  // Probe runs report their own failures (in "probe.json", with status 2).
  if (!args.empty() && (args[0] == "--probe" || args[0] == "--dictation-probe")) return std::nullopt;
  auto flags = parse_command_line(args);
  if (flags) return std::nullopt;
  return usage_error(flags.error());
}

}  // namespace quorin::desktop
