#include "latency/record.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include <fmt/format.h>

#include "lib/record.h"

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

// A closed enumeration kept as its name.
template <class E, const auto& names>
struct Name {
  static E read(json::ObjectReader& r, std::string_view key) { return read_name<E>(r, key, names); }
  static void write(json::Writer& w, std::string_view key, E e) { w.member(key, names[static_cast<std::size_t>(e)]); }
};

struct Id {
  static Uuid read(json::ObjectReader& r, std::string_view key) { return read_uuid(r, key); }
  static void write(json::Writer& w, std::string_view key, const Uuid& id) { w.member(key, id.str()); }
};

std::optional<LatencyOutcome> read_outcome(const json::Value& v) {
  return v.is_string() ? find_name<LatencyOutcome>(kOutcomeNames, v.get_ref<const std::string&>()) : std::nullopt;
}

template <class T, auto read_value, auto write_value>
struct Stages {
  static StageMap<T> read(json::ObjectReader& r, std::string_view key) { return read_stage_map<T>(r, key, read_value); }
  static void write(json::Writer& w, std::string_view key, const StageMap<T>& map) {
    write_stage_map(w, key, map, write_value);
  }
};

using L = LatencyRecord;
constexpr auto kRecordForm = json::form<L>(
    "latency record", {}, json::field<&L::recording_id, Id>("recording_id"),
    json::field<&L::attempt_id, Id>("attempt_id"), json::field<&L::retry_of, json::Nullable<Id>>("retry_of"),
    json::field<&L::provider_attempt>("provider_attempt"),
    json::field<&L::platform, Name<Platform, kPlatformNames>>("platform"),
    json::field<&L::provider, Name<ProviderId, kProviderIdNames>>("provider"),
    json::field<&L::model_sha256>("model_sha256"), json::field<&L::mode, Name<ModeKind, kModeNames>>("mode"),
    json::field<&L::warm, Name<WarmState, kWarmNames>>("warm"),
    json::field<&L::measurement, Name<MeasurementKind, kMeasurementNames>>("measurement"),
    json::field<&L::outcome, Name<LatencyOutcome, kOutcomeNames>>("outcome"),
    json::field<&L::stages_ms, Stages<std::uint64_t, json::as_u64, std::identity{}>>("stages_ms"),
    json::field<&L::stage_outcomes, Stages<LatencyOutcome, read_outcome, latency_outcome_name>>("stage_outcomes"));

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

void LatencyRecord::write(json::Writer& w) const { kRecordForm.write(w, *this); }

Result<LatencyRecord, std::string> LatencyRecord::from_json(const json::Value& v) { return kRecordForm.read(v); }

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
