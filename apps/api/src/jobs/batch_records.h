#pragma once
// The records of historical batches: the plan request with its sources, the start body, the
// result versions, and the batch document with its items. Plan requests, sources and start bodies
// are read strictly (a key outside the record refuses it); the stored batch, its items and its
// versions skip keys they do not know. Writing is compact, members in declaration order.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "lib/uuid.h"
#include "speech/transcription.h"

namespace quorin::api {

enum class BatchOperation : std::uint8_t { transcribe, cleanup };
std::string_view batch_operation_name(BatchOperation operation);

struct BatchSource {
  Uuid recording_id;
  std::optional<Uuid> job_id;
  std::optional<Uuid> version_id;
  bool operator==(const BatchSource&) const = default;
  void write(json::Writer& w) const;
  static Result<BatchSource, std::string> from_json(const json::Value& v);
};

struct PlanRequest {
  Uuid id;
  std::vector<BatchSource> sources;
  BatchOperation operation{BatchOperation::transcribe};
  TranscriptionOptions options;
  // The writing mode in its own compact text form; none for a plan without one. `from_json` takes it
  // as given; `read_plan_request` and the batch readers read it as a writing mode.
  std::optional<std::string> profile;

  void write(json::Writer& w) const;
  std::string serialize() const;
  // The comparison value: every object a map sorted by key, so member order plays no part.
  json::Value to_value() const;
  json::Value options_value() const;
  json::Value profile_value() const;  // null without a profile
  static Result<PlanRequest, std::string> from_json(const json::Value& v);
};

// The strict reading of a writing mode carried by a plan, answered in its compact text form. The
// modes live above the jobs, so whoever reads a plan or a batch document hands it over.
using PlanProfileReader = std::function<Result<std::string, std::string>(const json::Value&)>;
// The plan with its writing mode read by `read_profile` (none given: a plan with one is refused).
Result<PlanRequest, std::string> read_plan_request(const json::Value& v, const PlanProfileReader& read_profile);

struct BatchStart {
  bool acknowledge_paid{false};
  static Result<BatchStart, std::string> from_json(const json::Value& v);
};

struct BatchVersion {
  Uuid id;
  BatchSource source;
  std::string input_hash;
  std::string fingerprint;
  std::string raw_text;
  std::string text;
  std::optional<Transcript> transcript;
  std::optional<Uuid> reused_from;
  std::uint64_t created_at_ms{0};
  void write(json::Writer& w) const;
  static Result<BatchVersion, std::string> from_json(const json::Value& v);
};

struct BatchItem {
  BatchSource source;
  std::string state;
  std::optional<std::string> unavailable;
  std::string input_hash;
  std::string fingerprint;
  std::optional<std::string> input_raw;
  std::optional<std::string> previous_text;
  bool reuse_available{false};
  std::optional<BatchVersion> version;
  std::optional<std::string> error;
  void write(json::Writer& w) const;
  static Result<BatchItem, std::string> from_json(const json::Value& v);
};

// One batch document. States are kept as the exact texts read; every rule compares them exactly.
struct Batch {
  Uuid id;
  std::uint64_t created_at_ms{0};
  std::string state;
  PlanRequest request;
  json::Value execution_identity;
  std::vector<BatchItem> items;
  std::uint64_t likely_paid_items{0};
  bool paid_work{false};
  std::string provider_model;

  void write(json::Writer& w) const;
  std::string serialize() const;
  // The plan's writing mode is read by `read_profile`, as `read_plan_request` reads it.
  static Result<Batch, std::string> from_json(const json::Value& v, const PlanProfileReader& read_profile);
  // The whole text must be one batch; only white space may follow it.
  static Result<Batch, std::string> parse(std::string_view text, const PlanProfileReader& read_profile);
};

}  // namespace quorin::api
