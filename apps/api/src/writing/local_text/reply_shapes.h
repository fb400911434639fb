#pragma once
// The two JSON shapes text models are asked to answer in, {"spans": [strings]} and
// {"text": string}, read strictly; the schema the local text worker is given; and the error of
// unusable local output.
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/result.h"

namespace quorin::api {

// Also accepted: a one-element array holding the value. Only space, tab, CR and LF may surround it.
Result<std::vector<std::string>, std::string> read_spans_reply(std::string_view reply);
Result<std::string, std::string> read_text_reply(std::string_view reply);

// Exactly N strings under "spans" when the input's "editable_spans" (else "spans") is an array of
// N, else a non-empty "text".
json::Value local_output_schema(std::string_view input);

ApiError local_invalid_output_error();

}  // namespace quorin::api
