#pragma once
// The Gemini generateContent document, the transcription instruction shared with OpenAI, and
// the inline body cut around the place of its base64 audio.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/api_error.h"
#include "lib/json.h"
#include "speech/transcription.h"

namespace quorin::api::cloud {

std::string transcription_instruction(const TranscriptionOptions& options);

// The request document with the given audio part ("inlineData" or "fileData").
json::Value gemini_request(const TranscriptionOptions& options, json::Value audio_part);

struct InlineParts {
  std::string prefix;  // up to and with the opening quotation mark of the audio's base64 text
  std::string suffix;  // from its closing quotation mark to the end of the document
};

ApiResult<InlineParts> inline_request_parts(const TranscriptionOptions& options, std::string_view mime_type);

// Length of prefix, base64 of `audio_length` bytes and suffix.
ApiResult<std::uint64_t> inline_body_length(std::uint64_t audio_length, std::uint64_t prefix_length,
                                            std::uint64_t suffix_length);

// Compact JSON with members sorted by name, UTF-8 written as it stands; nullopt for text that
// cannot be written (invalid UTF-8).
std::optional<std::string> sorted_json_text(const json::Value& value);

}  // namespace quorin::api::cloud
