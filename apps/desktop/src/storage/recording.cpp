#include "storage/recording.h"

#include "lib/record.h"

namespace quorin::desktop::storage {

namespace {

// The id as its text; anything else is "id is not a UUID".
struct IdCodec {
  static Uuid read(json::ObjectReader& r, std::string_view key) {
    auto id = Uuid::parse(r.string(key));
    if (!id) r.fail("id is not a UUID");
    return id.value_or(Uuid{});
  }
  static void write(json::Writer& w, std::string_view key, const Uuid& id) { w.member(key, id.str()); }
};

using R = Recording;
constexpr auto kRecordingForm = json::form<R>(
    "recording", {.lenient = true}, json::field<&R::id, IdCodec>("id"), json::field<&R::created_at_ms>("created_at_ms"),
    json::field<&R::input_language>("input_language"), json::field<&R::duration_ms>("duration_ms"),
    json::field<&R::byte_length>("byte_length"), json::field<&R::mime_type>("mime_type"),
    json::field<&R::capture_state>("capture_state"), json::field<&R::chunk_count>("chunk_count"),
    json::field<&R::sample_rate>("sample_rate"), json::field<&R::channels>("channels"));

using P = PreparedStamp;
constexpr auto kStampForm =
    json::form<P>("prepared stamp", {.lenient = true}, json::field<&P::source_bytes>("source_bytes"),
                  json::field<&P::pcm_bytes>("pcm_bytes"), json::field<&P::complete>("complete"));

}  // namespace

Result<Recording, std::string> Recording::from_json(const json::Value& value) { return kRecordingForm.read(value); }

std::string to_json_text(const Recording& recording) { return kRecordingForm.text(recording); }

json::Value Recording::to_json() const { return json::Value::parse(to_json_text(*this)); }

Result<PreparedStamp, std::string> PreparedStamp::from_json(const json::Value& value) { return kStampForm.read(value); }

std::string to_json_text(const PreparedStamp& stamp) { return kStampForm.text(stamp); }

}  // namespace quorin::desktop::storage
