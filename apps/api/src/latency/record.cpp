#include "latency/record.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace quorin::api {

namespace {

constexpr std::string_view kStageNames[] = {"capture_readiness",
                                            "capture_handoff",
                                            "native_import",
                                            "import_maintenance_wait",
                                            "import_budget_wait",
                                            "preparation",
                                            "upload",
                                            "queue",
                                            "asr",
                                            "cleanup",
                                            "raw_availability",
                                            "insertion",
                                            "stop_to_insertion",
                                            "cloud_request"};
constexpr std::string_view kWarmNames[] = {"cold", "warm", "unknown"};
constexpr std::string_view kMeasurementNames[] = {"unclassified", "synthetic", "physical_device"};
constexpr std::string_view kOutcomeNames[] = {"pending", "succeeded", "failed"};
constexpr std::string_view kPlatformNames[] = {"windows", "macos", "linux", "android", "browser"};
constexpr std::string_view kModeNames[] = {"regular", "super", "command"};

template <class E, std::size_t N>
std::optional<E> find_name(const std::string_view (&names)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// Reads a closed enumeration given as a JSON text; the error names the field.
template <class E, std::size_t N>
E read_name(json::ObjectReader& r, std::string_view key, const std::string_view (&names)[N]) {
  auto text = r.string(key);
  if (!r.ok()) return E{};
  auto value = find_name<E>(names, text);
  if (!value) r.fail(fmt::format("unknown {} `{}` in a latency record", key, text));
  return value.value_or(E{});
}

Uuid read_uuid(json::ObjectReader& r, std::string_view key) {
  auto text = r.string(key);
  if (!r.ok()) return {};
  auto id = Uuid::parse(text);
  if (!id) r.fail(fmt::format("field `{}` of a latency record is not a UUID", key));
  return id.value_or(Uuid{});
}

// Reads {"stage": value, ...}; `read` turns one value into T or nullopt.
template <class T, class F>
StageMap<T> read_stage_map(json::ObjectReader& r, std::string_view key, F read) {
  StageMap<T> out;
  const json::Value& map = r.any(key);
  if (!r.ok()) return out;
  if (!map.is_object()) {
    r.fail(fmt::format("field `{}` of a latency record must be an object", key));
    return out;
  }
  for (auto it = map.begin(); it != map.end(); ++it) {
    auto stage = find_name<LatencyStage>(kStageNames, it.key());
    auto value = read(it.value());
    if (!stage || !value) {
      r.fail(fmt::format("invalid entry `{}` in `{}` of a latency record", it.key(), key));
      return out;
    }
    out[static_cast<std::size_t>(*stage)] = *value;
  }
  return out;
}

template <class T, class F>
void write_stage_map(json::Writer& w, std::string_view key, const StageMap<T>& map, F value_of) {
  w.key(key).begin_object();
  for (std::size_t i = 0; i < kLatencyStageCount; ++i)
    if (map[i]) w.member(kStageNames[i], value_of(*map[i]));
  w.end_object();
}

// Refuses repeated keys everywhere except inside the two stage maps of a record, where the
// last value of a stage wins.
class ExportKeyGuard {
 public:
  bool operator()(int, nlohmann::detail::parse_event_t event, json::Value& parsed) {
    using E = nlohmann::detail::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      if (frames_.size() >= static_cast<std::size_t>(json::kMaxDepth)) throw std::runtime_error("too deep");
      bool stage_map = event == E::object_start && frames_.size() == 3 && frames_[2].object &&
                       (frames_[2].last_key == "stages_ms" || frames_[2].last_key == "stage_outcomes");
      frames_.push_back({event == E::object_start, stage_map, {}, {}});
    } else if (event == E::object_end || event == E::array_end) {
      frames_.pop_back();
    } else if (event == E::key) {
      auto& frame = frames_.back();
      const auto& key = parsed.get_ref<const std::string&>();
      if (!frame.keys.insert(key).second && !frame.duplicates_allowed)
        throw std::runtime_error(fmt::format("duplicate key \"{}\"", key));
      frame.last_key = key;
    }
    return true;
  }

 private:
  struct Frame {
    bool object;
    bool duplicates_allowed;
    std::unordered_set<std::string> keys;  // hashed: a many-key object stays linear
    std::string last_key;
  };
  std::vector<Frame> frames_;
};

}  // namespace

std::string_view latency_stage_name(LatencyStage s) { return kStageNames[static_cast<std::size_t>(s)]; }
std::string_view warm_state_name(WarmState w) { return kWarmNames[static_cast<std::size_t>(w)]; }
std::string_view measurement_kind_name(MeasurementKind m) { return kMeasurementNames[static_cast<std::size_t>(m)]; }
std::string_view latency_outcome_name(LatencyOutcome o) { return kOutcomeNames[static_cast<std::size_t>(o)]; }
std::string_view platform_name(Platform p) { return kPlatformNames[static_cast<std::size_t>(p)]; }
std::string_view mode_kind_name(ModeKind m) { return kModeNames[static_cast<std::size_t>(m)]; }
std::optional<ModeKind> mode_kind_from_name(std::string_view name) { return find_name<ModeKind>(kModeNames, name); }

void LatencyRecord::write(json::Writer& w) const {
  w.begin_object();
  w.member("recording_id", recording_id.str());
  w.member("attempt_id", attempt_id.str());
  w.key("retry_of");
  if (retry_of)
    w.value(retry_of->str());
  else
    w.null();
  w.member("provider_attempt", provider_attempt);
  w.member("platform", platform_name(platform));
  w.member("provider", provider_id_name(provider));
  w.member("model_sha256", model_sha256);
  w.member("mode", mode_kind_name(mode));
  w.member("warm", warm_state_name(warm));
  w.member("measurement", measurement_kind_name(measurement));
  w.member("outcome", latency_outcome_name(outcome));
  write_stage_map(w, "stages_ms", stages_ms, [](std::uint64_t ms) { return ms; });
  write_stage_map(w, "stage_outcomes", stage_outcomes, latency_outcome_name);
  w.end_object();
}

Result<LatencyRecord, std::string> LatencyRecord::from_json(const json::Value& v) {
  json::ObjectReader r(v, "latency record",
                       {"recording_id", "attempt_id", "retry_of", "provider_attempt", "platform", "provider",
                        "model_sha256", "mode", "warm", "measurement", "outcome", "stages_ms", "stage_outcomes"});
  LatencyRecord rec;
  rec.recording_id = read_uuid(r, "recording_id");
  rec.attempt_id = read_uuid(r, "attempt_id");
  if (auto retry = r.optional_string("retry_of")) {
    rec.retry_of = Uuid::parse(*retry);
    if (!rec.retry_of) r.fail("field `retry_of` of a latency record is not a UUID");
  }
  rec.provider_attempt = r.u64("provider_attempt");
  rec.platform = read_name<Platform>(r, "platform", kPlatformNames);
  rec.provider = read_name<ProviderId>(r, "provider", kProviderIdNames);
  rec.model_sha256 = r.string("model_sha256");
  rec.mode = read_name<ModeKind>(r, "mode", kModeNames);
  rec.warm = read_name<WarmState>(r, "warm", kWarmNames);
  rec.measurement = read_name<MeasurementKind>(r, "measurement", kMeasurementNames);
  rec.outcome = read_name<LatencyOutcome>(r, "outcome", kOutcomeNames);
  rec.stages_ms = read_stage_map<std::uint64_t>(r, "stages_ms", json::as_u64);
  rec.stage_outcomes = read_stage_map<LatencyOutcome>(r, "stage_outcomes", [](const json::Value& value) {
    return value.is_string() ? find_name<LatencyOutcome>(kOutcomeNames, value.get_ref<const std::string&>())
                             : std::nullopt;
  });
  TRY(r.finish());
  return rec;
}

std::string latency_export_json(const std::vector<LatencyRecord>& records) {
  json::Writer w;
  w.begin_object().key("records").begin_array();
  for (const auto& record : records) record.write(w);
  w.end_array().end_object();
  return w.take();
}

Result<std::vector<LatencyRecord>, std::string> parse_latency_export(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before the document"));
  json::Value doc;
  try {
    ExportKeyGuard guard;
    doc = json::Value::parse(text,
                             [&](int d, nlohmann::detail::parse_event_t e, json::Value& v) { return guard(d, e, v); });
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  json::ObjectReader r(doc, "latency export", {"records"});
  const json::Value& list = r.any("records");
  TRY(r.finish());
  if (!list.is_array()) return std::unexpected(std::string("`records` must be an array"));
  std::vector<LatencyRecord> records;
  records.reserve(list.size());
  for (const auto& item : list) records.push_back(TRY(LatencyRecord::from_json(item)));
  return records;
}

}  // namespace quorin::api
