#pragma once
// The light clean-up of a saved transcript: a text model may fix punctuation, white space and
// letter case only. Vocabulary replacements and every word holding "@" never reach the model;
// the other stretches go in one request, and each answer must keep its stretch's words.
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "speech/provider_id.h"
#include "speech/vocabulary.h"
#include "writing/engine/text_engine.h"

namespace quorin::api {

inline constexpr std::size_t kMaxCleanupBytes = 100'000;
extern const std::string_view kSpanCleanupInstructions;

struct TranscriptSpan {
  enum class Kind { editable, protected_ };
  Kind kind{Kind::editable};
  std::string_view text;  // a slice of the text that was split, never empty
  bool operator==(const TranscriptSpan&) const = default;
};

// Splits at words holding "@"; the spans put together in order give the text back.
std::vector<TranscriptSpan> split_transcript_spans(std::string_view text);

// How span clean-up reaches a text model.
class SpanFormatter {
 public:
  virtual ~SpanFormatter() = default;
  // One formatted text per span, in order.
  virtual ApiResult<std::vector<std::string>> format_spans(const ModelSelection& selection,
                                                           const std::vector<std::string>& spans,
                                                           std::stop_token stop) = 0;
};

// Sends the spans as {"spans": [...]} with the clean-up instructions and reads {"spans": [...]}.
class EngineSpanFormatter final : public SpanFormatter {
 public:
  explicit EngineSpanFormatter(TextEngine& engine) : engine_(engine) {}
  ApiResult<std::vector<std::string>> format_spans(const ModelSelection& selection,
                                                   const std::vector<std::string>& spans,
                                                   std::stop_token stop) override;

 private:
  TextEngine& engine_;
};

// The whole transcript cleaned, or why not; writes nothing.
ApiResult<std::string> clean_transcript_spans(std::string_view transcript, const Vocabulary& vocabulary,
                                              const ModelSelection& selection, SpanFormatter& formatter,
                                              std::stop_token stop = {});

}  // namespace quorin::api
