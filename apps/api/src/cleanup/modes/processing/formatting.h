#pragma once
// The formatting preferences of a mode as the lines that close a super mode's instructions.
#include <string>

#include "cleanup/modes/store/document.h"

namespace quorin::api::modes {

std::string formatting_instructions(const Formatting& formatting);

}  // namespace quorin::api::modes
