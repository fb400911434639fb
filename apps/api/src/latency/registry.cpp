#include "latency/registry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "latency/allow_lists.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

std::uint64_t elapsed_ms(MonotonicTime start, MonotonicTime instant) {
  if (instant <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(instant - start).count());
}

using DetailList = std::vector<std::pair<std::string_view, LatencyDetailValue>>;

DetailList::iterator find_slot(DetailList& details, std::string_view name) {
  return std::lower_bound(details.begin(), details.end(), name,
                          [](const auto& entry, std::string_view n) { return entry.first < n; });
}

// Replaces a present value; adds a new name only while fewer than 32 are held.
void put_detail(LatencyAttempt& attempt, std::string_view name, LatencyDetailValue value) {
  auto slot = find_slot(attempt.details, name);
  if (slot != attempt.details.end() && slot->first == name) {
    slot->second = value;
  } else if (attempt.details.size() < kMaxLatencyDetails) {
    attempt.details.emplace(slot, name, value);
  }
}

// The value as the allow-list admits it, keyed to the list's own name; nullopt when refused.
std::optional<std::pair<std::string_view, LatencyDetailValue>> admit(std::string_view name,
                                                                     const LatencyDetailValue& value) {
  const DetailSpec* spec = find_latency_detail(name);
  if (!spec) return std::nullopt;
  switch (spec->kind) {
    case DetailKind::counter:
      return std::nullopt;  // counters move only through count
    case DetailKind::number:
      if (!std::holds_alternative<std::uint64_t>(value)) return std::nullopt;
      return std::pair{spec->name, value};
    case DetailKind::flag:
      if (!std::holds_alternative<bool>(value)) return std::nullopt;
      return std::pair{spec->name, value};
    case DetailKind::text: {
      auto text = std::get_if<std::string_view>(&value);
      if (!text) return std::nullopt;
      auto allowed = allowed_latency_text(*spec, *text);
      if (!allowed) return std::nullopt;
      return std::pair{spec->name, LatencyDetailValue(*allowed)};
    }
  }
  return std::nullopt;
}

}  // namespace

void LatencyEvents::append(LatencyEvent event) {
  if (buf_.size() < kMaxLatencyEvents) {
    buf_.push_back(event);
    return;
  }
  buf_[head_] = event;
  head_ = (head_ + 1) % buf_.size();
}

void LatencyEvents::insert_in_order(LatencyEvent event) {
  linearize();
  if (buf_.size() >= kMaxLatencyEvents) buf_.erase(buf_.begin());
  auto at = std::upper_bound(buf_.begin(), buf_.end(), event.elapsed_ms,
                             [](std::uint64_t t, const LatencyEvent& e) { return t < e.elapsed_ms; });
  buf_.insert(at, event);
}

void LatencyEvents::linearize() {
  if (head_ == 0) return;
  std::rotate(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_), buf_.end());
  head_ = 0;
}

std::vector<LatencyEvent> LatencyEvents::to_vector() const {
  std::vector<LatencyEvent> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

const LatencyDetailValue* LatencyAttempt::detail(std::string_view name) const {
  auto it = std::lower_bound(details.begin(), details.end(), name,
                             [](const auto& entry, std::string_view n) { return entry.first < n; });
  return it != details.end() && it->first == name ? &it->second : nullptr;
}

LatencyAttempt& LatencyRegistry::open(LatencyTable& table, const Uuid& id, MonotonicTime now) {
  if (auto it = table.find(id); it != table.end()) return it->second;
  if (table.size() >= kMaxLatencyAttempts) {
    auto earliest = table.begin();
    for (auto it = table.begin(); it != table.end(); ++it)
      if (it->second.start < earliest->second.start) earliest = it;
    table.erase(earliest);
  }
  LatencyAttempt attempt;
  attempt.start = now;
  return table.emplace(id, std::move(attempt)).first->second;
}

void LatencyRegistry::mark(const Uuid& id, LatencyName name) noexcept {
  auto at = now();
  table_.with([&](LatencyTable& table) {
    auto& attempt = open(table, id, at);
    auto elapsed = elapsed_ms(attempt.start, at);
    if (name.view() == "stop_accepted" && !attempt.stop_elapsed_ms) attempt.stop_elapsed_ms = elapsed;
    attempt.events.append({name.view(), elapsed});
  });
}

void LatencyRegistry::open_attempt(const Uuid& id, LatencyName name, MonotonicTime instant) noexcept {
  auto at = now();
  table_.with([&](LatencyTable& table) {
    auto& attempt = open(table, id, at);
    attempt.events.insert_in_order({name.view(), elapsed_ms(attempt.start, instant)});
  });
}

void LatencyRegistry::start_from_wall_clock(const Uuid& id, LatencyName name, double wall_ms) noexcept {
  const Clock& clock = *clock_.load();
  double age = static_cast<double>(clock.now_ms()) - wall_ms;
  // At most 1 s ahead or 60 s back; NaN fails both comparisons.
  if (!(age >= -1000.0 && age <= 60000.0)) return;
  auto back = std::chrono::duration_cast<MonotonicTime::duration>(
      std::chrono::duration<double, std::milli>(std::max(age, 0.0)));
  auto mono = clock.monotonic();
  if (mono.time_since_epoch().count() < std::numeric_limits<MonotonicTime::rep>::min() + back.count()) return;
  open_attempt(id, name, mono - back);
}

void LatencyRegistry::start_attempt(const Uuid& id, LatencyName name, MonotonicTime instant) noexcept {
  auto at = now();
  table_.with([&](LatencyTable& table) {
    auto& attempt = open(table, id, at);
    if (attempt.events.empty() && instant <= attempt.start) attempt.start = instant;
  });
  open_attempt(id, name, instant);
}

void LatencyRegistry::count(const Uuid& id, std::string_view counter) noexcept {
  const DetailSpec* spec = find_latency_detail(counter);
  if (!spec || spec->kind != DetailKind::counter) return;
  auto at = now();
  table_.with([&](LatencyTable& table) {
    auto& attempt = open(table, id, at);
    auto slot = find_slot(attempt.details, spec->name);
    if (slot != attempt.details.end() && slot->first == spec->name) {
      auto old = std::get_if<std::uint64_t>(&slot->second);
      slot->second = old ? (*old == kMaxCount ? kMaxCount : *old + 1) : std::uint64_t{1};
    } else if (attempt.details.size() < kMaxLatencyDetails) {
      attempt.details.emplace(slot, spec->name, std::uint64_t{1});
    }
  });
}

void LatencyRegistry::set_checked(const Uuid& id, std::string_view name, LatencyDetailValue value) noexcept {
  auto admitted = admit(name, value);
  if (!admitted) return;
  auto at = now();
  table_.with([&](LatencyTable& table) { put_detail(open(table, id, at), admitted->first, admitted->second); });
}

void LatencyRegistry::set_detail(const Uuid& id, std::string_view name, std::uint64_t value) noexcept {
  set_checked(id, name, value);
}

void LatencyRegistry::set_text_detail(const Uuid& id, std::string_view name, std::string_view value) noexcept {
  set_checked(id, name, value);
}

void LatencyRegistry::set_flag(const Uuid& id, std::string_view name, bool value) noexcept {
  set_checked(id, name, value);
}

void LatencyRegistry::set_detail(const Uuid& id, std::string_view name, const json::Value& value) noexcept {
  if (value.is_string()) {
    set_checked(id, name, std::string_view(value.get_ref<const std::string&>()));
  } else if (value.is_boolean()) {
    set_checked(id, name, value.get<bool>());
  } else if (value.is_number_unsigned()) {
    set_checked(id, name, value.get<std::uint64_t>());
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    set_checked(id, name, static_cast<std::uint64_t>(value.get<std::int64_t>()));
  }
}

json::Value LatencyRegistry::delivery_report(const Uuid& id) noexcept {
  try {
    json::Value report;  // null unless the attempt is there
    table_.with([&](LatencyTable& table) {
      auto it = table.find(id);
      if (it == table.end()) return;
      const LatencyAttempt& attempt = it->second;
      json::Value events = json::Value::array();
      for (std::size_t i = 0; i < attempt.events.size(); ++i)
        events.push_back({{"stage", attempt.events[i].stage}, {"elapsed_ms", attempt.events[i].elapsed_ms}});
      json::Value details = json::Value::object();
      for (const auto& [name, value] : attempt.details)
        std::visit([&, n = std::string(name)](const auto& v) { details[n] = v; }, value);
      json::Value built = json::Value::object();
      built["recording_id"] = id.str();
      built["stop_elapsed_ms"] = attempt.stop_elapsed_ms ? json::Value(*attempt.stop_elapsed_ms) : json::Value();
      built["events"] = std::move(events);
      built["details"] = std::move(details);
      built["scope"] = "monotonic native stages; paste_sent is not target acknowledgment";
      report = std::move(built);
    });
    return report;
  } catch (...) {
    return json::Value();
  }
}

}  // namespace quorin::api
