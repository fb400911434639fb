#include "fake_latency.h"

namespace quorin::desktop::testing {

std::vector<std::string> FakeLatency::marks(const Uuid& id) const {
  std::lock_guard lock(m_);
  auto it = marks_.find(id);
  return it == marks_.end() ? std::vector<std::string>{} : it->second;
}

void FakeLatency::mark(const Uuid& id, api::LatencyName name) const {
  std::lock_guard lock(m_);
  marks_[id].emplace_back(name.view());
}

void FakeLatency::start_attempt(const Uuid& id, api::LatencyName name, std::chrono::steady_clock::time_point) const {
  mark(id, name);
}

void FakeLatency::start_from_wall_clock(const Uuid& id, api::LatencyName name, double) const { mark(id, name); }

json::Value FakeLatency::delivery_report(const Uuid& id) const {
  json::Value out = json::Value::array();
  for (const auto& name : marks(id)) out.push_back(name);
  return out;
}

}  // namespace quorin::desktop::testing
