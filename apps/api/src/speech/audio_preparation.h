#pragma once
// What the silence trim of a recording's 16 kHz audio left (32 bytes per millisecond): kept for
// the recording's job and written into its record.
#include <cstdint>
#include <string>

#include "lib/json.h"
#include "lib/result.h"

namespace quorin::api {

struct AudioPreparation {
  std::uint64_t input_bytes{0};
  std::uint64_t output_bytes{0};
  std::uint64_t input_ms{0};
  std::uint64_t output_ms{0};
  std::uint64_t removed_ms{0};
  std::uint64_t preparation_ms{0};

  bool operator==(const AudioPreparation&) const = default;
  void write(json::Writer& w) const;
  static Result<AudioPreparation, std::string> from_json(const json::Value& v);
};

}  // namespace quorin::api
