#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/ports/latency_marks.h"

namespace quorin::desktop::testing {

class FakeLatency final : public LatencyMarks {
 public:
  // The names marked for the id, in order.
  std::vector<std::string> marks(const Uuid& id) const;

  void mark(const Uuid& id, api::LatencyName name) const override;
  void start_attempt(const Uuid& id, api::LatencyName name, std::chrono::steady_clock::time_point) const override;
  void start_from_wall_clock(const Uuid& id, api::LatencyName name, double) const override;
  void set_text_detail(const Uuid&, std::string_view, std::string_view) const override {}
  json::Value delivery_report(const Uuid& id) const override;
  void finish_record(const Uuid&) const override {}

 private:
  mutable std::mutex m_;
  mutable std::map<Uuid, std::vector<std::string>> marks_;
};

}  // namespace quorin::desktop::testing
