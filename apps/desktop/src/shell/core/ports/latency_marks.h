#pragma once
// The latency record of each dictation, keyed by its recording id.
#include <chrono>
#include <string_view>

#include "latency/name.h"
#include "lib/json.h"
#include "lib/uuid.h"

namespace quorin::desktop {

class LatencyMarks {
 public:
  virtual ~LatencyMarks() = default;
  virtual void mark(const Uuid& id, api::LatencyName name) const = 0;
  virtual void start_attempt(const Uuid& id, api::LatencyName name,
                             std::chrono::steady_clock::time_point instant) const = 0;
  virtual void start_from_wall_clock(const Uuid& id, api::LatencyName name, double wall_ms) const = 0;
  virtual void set_text_detail(const Uuid& id, std::string_view name, std::string_view value) const = 0;
  virtual json::Value delivery_report(const Uuid& id) const = 0;
  virtual void finish_record(const Uuid& id) const = 0;
};

}  // namespace quorin::desktop
