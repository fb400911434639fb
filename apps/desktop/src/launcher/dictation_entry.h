#pragma once
// "--dictation start|stop|toggle|cancel": the command is handed to the copy of the program that
// runs for this user and the process ends; it never starts a program of its own. Read at the very
// top of the entry, before anything else is loaded or opened.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "launcher/identity.h"
#include "lib/product.h"
#include "quorin/platform/dictation_command.h"

namespace quorin::desktop {

inline constexpr const char* kDictationFlag = "--dictation";
inline constexpr const char* kDictationUsage =
    with_product_name<"Usage: {product} --dictation start|stop|toggle|cancel">;
inline constexpr const char* kNotRunning = with_product_name<
    "{product} is not running, so there is no dictation to start or stop. Start {product}, then "
    "run the command again.">;
inline constexpr const char* kUnreachable =
    with_product_name<"{product} could not pass the command to its running copy: ">;

using DictationSender = std::function<std::expected<void, platform::InstanceError>(platform::DictationCommand command)>;

struct DictationOutcome {
  int status{0};
  std::string message;  // for standard error; empty when the command was taken
};

bool is_dictation_command_line(const std::vector<std::string>& args);

// Sends the command of a "--dictation" command line: status 0 once the running copy has taken
// it, 1 when none runs or it cannot be reached, 2 for a command line of another form.
DictationOutcome run_dictation_command(const std::vector<std::string>& args, const DictationSender& send);

}  // namespace quorin::desktop
