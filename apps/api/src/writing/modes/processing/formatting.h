#pragma once
// The formatting preferences of a mode as the lines that close a super mode's instructions.
#include <string>

#include "writing/modes/records/document.h"

namespace quorin::api::modes {

std::string formatting_instructions(const Formatting& formatting);

}  // namespace quorin::api::modes
