#pragma once
// One measured recognition attempt of one job, as the latency file stores it, and the file's
// document. Reading is strict: anything unexpected makes the whole document unreadable.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "lib/uuid.h"
#include "speech/provider_id.h"

namespace quorin::api {

enum class LatencyStage : std::uint8_t {
  capture_readiness,
  capture_handoff,
  native_import,
  import_maintenance_wait,
  import_budget_wait,
  preparation,
  upload,
  queue,
  asr,
  cleanup,
  raw_availability,
  insertion,
  stop_to_insertion,
  cloud_request,
};
inline constexpr std::size_t kLatencyStageCount = 14;

enum class WarmState : std::uint8_t { cold, warm, unknown };
enum class MeasurementKind : std::uint8_t { unclassified, synthetic, physical_device };
enum class LatencyOutcome : std::uint8_t { pending, succeeded, failed };
enum class Platform : std::uint8_t { windows, macos, linux, android, browser };
// The kind of a writing mode.
enum class ModeKind : std::uint8_t { regular, super, command };

std::string_view latency_stage_name(LatencyStage s);
std::string_view warm_state_name(WarmState w);
std::string_view measurement_kind_name(MeasurementKind m);
std::string_view latency_outcome_name(LatencyOutcome o);
std::string_view platform_name(Platform p);
std::string_view mode_kind_name(ModeKind m);
std::optional<ModeKind> mode_kind_from_name(std::string_view name);

// The platform this build runs on.
inline constexpr Platform kThisPlatform = Platform::linux;

// The longest stage the file keeps: 7 days.
inline constexpr std::uint64_t kMaxStageMs = 604'800'000;

// Per-stage values, indexed by the stage's number, so iteration is in stage order.
template <class T>
using StageMap = std::array<std::optional<T>, kLatencyStageCount>;

struct LatencyRecord {
  Uuid recording_id;
  Uuid attempt_id;
  std::optional<Uuid> retry_of;
  std::uint64_t provider_attempt{0};
  Platform platform{kThisPlatform};
  ProviderId provider{ProviderId::openai};
  std::string model_sha256;
  ModeKind mode{ModeKind::regular};
  WarmState warm{WarmState::unknown};
  MeasurementKind measurement{MeasurementKind::unclassified};
  LatencyOutcome outcome{LatencyOutcome::pending};
  StageMap<std::uint64_t> stages_ms;
  StageMap<LatencyOutcome> stage_outcomes;

  bool operator==(const LatencyRecord&) const = default;
  void write(json::Writer& w) const;
  static Result<LatencyRecord, std::string> from_json(const json::Value& v);
};

// {"records":[...]}, compact.
std::string latency_export_json(const std::vector<LatencyRecord>& records);
// Parses and reads the document strictly (the checks of the file's limits are the reader's).
Result<std::vector<LatencyRecord>, std::string> parse_latency_export(std::string_view text);

}  // namespace quorin::api
