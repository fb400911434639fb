#include "writing/modes/processing/checks.h"

#include "lib/json.h"
#include "lib/text.h"
#include "speech/unicode.h"
#include "writing/checks/polish_check.h"

namespace quorin::api::modes {

namespace {

ApiError invalid_segments_error() {
  return ApiError::transient(ErrorCode::invalid_provider_response,
                             "The text model returned invalid segments or removed an input language. Original text and "
                             "protected values are retained.");
}

ApiError wrong_count_error() {
  return ApiError::transient(
      ErrorCode::invalid_provider_response,
      "The text model returned the wrong number of editable segments. Original text is retained.");
}

ApiError polish_rejected_error() {
  return ApiError::transient(
      ErrorCode::invalid_provider_response,
      "Polishing changed protected values, negation or language, or returned unrelated text. The "
      "original text is available.");
}

ApiError invalid_result_error() {
  return ApiError::transient(ErrorCode::invalid_provider_response,
                             "The text model returned an invalid result. Original text is retained.");
}

ApiError empty_or_excessive_error() {
  return ApiError::transient(ErrorCode::invalid_provider_response,
                             "The text model returned empty or excessive output.");
}

// The one member of {"<member>": ...}, or the one element of a one-element array.
std::optional<json::Value> read_shape(std::string_view reply, std::string_view member) {
  auto parsed = json::parse_strict(reply);
  if (!parsed) return std::nullopt;
  if (parsed->is_array()) {
    if (parsed->size() != 1) return std::nullopt;
    return (*parsed)[0];
  }
  if (!parsed->is_object() || parsed->size() != 1 || !parsed->contains(member)) return std::nullopt;
  return (*parsed)[std::string(member)];
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The words (runs between white space) joined by one space each.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    auto c = unicode::next_char(text, i);
    if (c >= 0 && unicode::is_white_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += text.substr(at, i - at);
  }
  return out;
}

}  // namespace

bool has_letter_or_digit(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = unicode::next_char(text, i);
    if (c >= 0 && unicode::is_alphanumeric(c)) return true;
  }
  return false;
}

std::vector<std::string> sent_spans(const ProcessedText& processed) {
  std::vector<std::string> spans;
  for (const auto& s : processed.segments)
    if (s.kind == ProcessedSegment::Kind::editable && has_letter_or_digit(s.text)) spans.push_back(s.text);
  return spans;
}

ApiResult<std::string> check_edited_spans(std::size_t sent, const ProcessedText& processed,
                                          const Formatting& formatting, std::string_view reply) {
  auto shape = read_shape(reply, "spans");
  if (!shape || !shape->is_array() || !std::ranges::all_of(*shape, [](const json::Value& v) { return v.is_string(); }))
    return std::unexpected(invalid_segments_error());
  if (shape->size() != sent) return std::unexpected(wrong_count_error());
  std::string result;
  std::size_t cursor = 0;
  for (const auto& segment : processed.segments) {
    const std::string_view text = segment.text;
    if (segment.kind == ProcessedSegment::Kind::fixed || !has_letter_or_digit(text)) {
      result += text;
    } else {
      if (cursor >= shape->size()) return std::unexpected(invalid_segments_error());
      const auto& returned = (*shape)[cursor++].get_ref<const std::string&>();
      if (is_blank_text(returned) || contains_nul(returned)) return std::unexpected(invalid_segments_error());
      if (!validate_polish_output(text, returned, formatting)) return std::unexpected(polish_rejected_error());
      const auto inner = trim_white_space(text);
      const std::size_t lead = inner.empty() ? text.size() : static_cast<std::size_t>(inner.data() - text.data());
      result += text.substr(0, lead);
      if (formatting.layout == Layout::single_line) {
        result += collapse_white_space(returned);
      } else {
        result += trim_white_space(returned);
      }
      result += text.substr(lead + inner.size());
    }
    if (result.size() > kMaxProcessedBytes) return std::unexpected(invalid_segments_error());
  }
  if (is_blank_text(result)) return std::unexpected(invalid_segments_error());
  return result;
}

ApiResult<std::string> check_text_reply(std::string_view reply) {
  auto shape = read_shape(reply, "text");
  if (!shape || !shape->is_string()) return std::unexpected(invalid_result_error());
  auto text = shape->get<std::string>();
  if (is_blank_text(text) || text.size() > kMaxProcessedBytes || contains_nul(text))
    return std::unexpected(empty_or_excessive_error());
  return text;
}

}  // namespace quorin::api::modes
