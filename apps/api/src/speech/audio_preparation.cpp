#include "speech/audio_preparation.h"

#include "lib/record.h"

namespace quorin::api {

namespace {

using A = AudioPreparation;
constexpr auto kForm = json::form<A>(
    "AudioPreparation", {}, json::field<&A::input_bytes>("input_bytes"), json::field<&A::output_bytes>("output_bytes"),
    json::field<&A::input_ms>("input_ms"), json::field<&A::output_ms>("output_ms"),
    json::field<&A::removed_ms>("removed_ms"), json::field<&A::preparation_ms>("preparation_ms"));

}  // namespace

void AudioPreparation::write(json::Writer& w) const { kForm.write(w, *this); }

Result<AudioPreparation, std::string> AudioPreparation::from_json(const json::Value& v) { return kForm.read(v); }

}  // namespace quorin::api
