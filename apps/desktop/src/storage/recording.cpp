#include "storage/recording.h"

#include <limits>

namespace quorin::desktop::storage {

Result<Recording, std::string> Recording::from_json(const json::Value& value) {
  auto r = json::ObjectReader::lenient(value, "recording",
                                       {"id", "created_at_ms", "input_language", "duration_ms", "byte_length",
                                        "mime_type", "capture_state", "chunk_count", "sample_rate", "channels"});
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
  if (auto rate = r.optional_u64("sample_rate", std::numeric_limits<std::uint32_t>::max()))
    out.sample_rate = static_cast<std::uint32_t>(*rate);
  if (auto channels = r.optional_u64("channels", std::numeric_limits<std::uint16_t>::max()))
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
  auto r = json::ObjectReader::lenient(value, "prepared stamp", {"source_bytes", "pcm_bytes", "complete"});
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
