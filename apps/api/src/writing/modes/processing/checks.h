#pragma once
// What a text model returns is untrusted: a super reply must give back one polished span per sent
// span, each still saying what was said, and a command reply one usable text. A refusal fails the
// model attempt, so the fallback model is asked as if the request had failed.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "vocabulary/apply.h"
#include "writing/modes/records/document.h"

namespace quorin::api::modes {

inline constexpr std::size_t kMaxProcessedBytes = 400'000;

using ReplyCheck = std::function<ApiResult<std::string>(std::string_view reply)>;

// An ASCII letter or digit, or a character that is alphabetic or numeric.
bool has_letter_or_digit(std::string_view text);
// The editable segments a model is shown: those holding a letter or digit, in order.
std::vector<std::string> sent_spans(const ProcessedText& processed);

// Puts the returned spans back between the segments the model never saw.
ApiResult<std::string> check_edited_spans(std::size_t sent, const ProcessedText& processed,
                                          const Formatting& formatting, std::string_view reply);
ApiResult<std::string> check_text_reply(std::string_view reply);

}  // namespace quorin::api::modes
