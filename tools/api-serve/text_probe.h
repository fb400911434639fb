#pragma once
// A tool-only route for trying the text engine by hand: POST /api/v1/tools/text-probe with
// {"selection": {...}, "kind": "cleanup" | "polish", "text": "..."} runs the mode store's text
// engine once and checks the answer as cleanup or polish output. The program has no such route.
#include "lib/router.h"

namespace quorin::tools {

inline constexpr std::string_view kTextProbePath = "/api/v1/tools/text-probe";
quorin::api::Response text_probe(quorin::api::Request& request);

}  // namespace quorin::tools
