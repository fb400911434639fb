#include "storage/recording.h"

#include <limits>

namespace quorin::desktop::storage {

namespace {

// Looks members up by name and ignores the rest; the first failure is kept.
class LenientReader {
 public:
  LenientReader(const json::Value& value, std::string_view record) : value_(value) {
    if (!value.is_object()) fail(std::string(record) + " is not an object");
  }

  const json::Value* get(std::string_view key, bool required) {
    if (error_) return nullptr;
    auto it = value_.find(key);
    if (it == value_.end() || (!required && it->is_null())) {
      if (required) fail("missing " + std::string(key));
      return nullptr;
    }
    return &*it;
  }

  std::string string(std::string_view key) {
    const json::Value* v = get(key, true);
    if (v && !v->is_string()) fail(std::string(key) + " is not a string");
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }

  std::optional<std::uint64_t> number(std::string_view key, std::uint64_t max, bool required = true) {
    const json::Value* v = get(key, required);
    if (!v) return std::nullopt;
    auto n = json::as_u64(*v);
    if (!n || *n > max) {
      fail(std::string(key) + " is not an unsigned integer of its width");
      return std::nullopt;
    }
    return n;
  }

  std::uint64_t u64(std::string_view key) {
    return number(key, std::numeric_limits<std::uint64_t>::max()).value_or(0);
  }

  bool boolean(std::string_view key) {
    const json::Value* v = get(key, true);
    if (v && !v->is_boolean()) fail(std::string(key) + " is not a boolean");
    return v && v->is_boolean() && v->get<bool>();
  }

  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  Result<void, std::string> finish() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  const json::Value& value_;
  std::optional<std::string> error_;
};

}  // namespace

Result<Recording, std::string> Recording::from_json(const json::Value& value) {
  LenientReader r(value, "recording");
  Recording out;
  auto id = Uuid::parse(r.string("id"));
  if (!id) r.fail("id is not a UUID");
  out.id = id.value_or(Uuid{});
  out.created_at_ms = r.u64("created_at_ms");
  out.input_language = r.string("input_language");
  out.duration_ms = r.u64("duration_ms");
  out.byte_length = r.u64("byte_length");
  out.mime_type = r.string("mime_type");
  out.capture_state = r.string("capture_state");
  out.chunk_count = r.u64("chunk_count");
  if (auto rate = r.number("sample_rate", std::numeric_limits<std::uint32_t>::max(), false))
    out.sample_rate = static_cast<std::uint32_t>(*rate);
  if (auto channels = r.number("channels", std::numeric_limits<std::uint16_t>::max(), false))
    out.channels = static_cast<std::uint16_t>(*channels);
  auto done = r.finish();
  if (!done) return std::unexpected(done.error());
  return out;
}

std::string to_json_text(const Recording& recording) {
  json::Writer w;
  w.begin_object()
      .member("id", recording.id.str())
      .member("created_at_ms", recording.created_at_ms)
      .member("input_language", recording.input_language)
      .member("duration_ms", recording.duration_ms)
      .member("byte_length", recording.byte_length)
      .member("mime_type", recording.mime_type)
      .member("capture_state", recording.capture_state)
      .member("chunk_count", recording.chunk_count)
      .optional_member("sample_rate", recording.sample_rate);
  if (recording.channels) w.member("channels", std::uint64_t{*recording.channels});
  w.end_object();
  return w.take();
}

json::Value Recording::to_json() const { return json::Value::parse(to_json_text(*this)); }

Result<PreparedStamp, std::string> PreparedStamp::from_json(const json::Value& value) {
  LenientReader r(value, "prepared stamp");
  PreparedStamp out;
  out.source_bytes = r.u64("source_bytes");
  out.pcm_bytes = r.u64("pcm_bytes");
  out.complete = r.boolean("complete");
  auto done = r.finish();
  if (!done) return std::unexpected(done.error());
  return out;
}

std::string to_json_text(const PreparedStamp& stamp) {
  return json::Writer()
      .begin_object()
      .member("source_bytes", stamp.source_bytes)
      .member("pcm_bytes", stamp.pcm_bytes)
      .member("complete", stamp.complete)
      .end_object()
      .take();
}

}  // namespace quorin::desktop::storage
