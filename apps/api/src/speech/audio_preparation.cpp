#include "speech/audio_preparation.h"

namespace quorin::api {

void AudioPreparation::write(json::Writer& w) const {
  w.begin_object()
      .member("input_bytes", input_bytes)
      .member("output_bytes", output_bytes)
      .member("input_ms", input_ms)
      .member("output_ms", output_ms)
      .member("removed_ms", removed_ms)
      .member("preparation_ms", preparation_ms)
      .end_object();
}

Result<AudioPreparation, std::string> AudioPreparation::from_json(const json::Value& v) {
  json::ObjectReader r(v, "AudioPreparation",
                       {"input_bytes", "output_bytes", "input_ms", "output_ms", "removed_ms", "preparation_ms"});
  AudioPreparation a;
  a.input_bytes = r.u64("input_bytes");
  a.output_bytes = r.u64("output_bytes");
  a.input_ms = r.u64("input_ms");
  a.output_ms = r.u64("output_ms");
  a.removed_ms = r.u64("removed_ms");
  a.preparation_ms = r.u64("preparation_ms");
  TRY(r.finish());
  return a;
}

}  // namespace quorin::api
