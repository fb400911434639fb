#pragma once
// The durable record of one mode operation on a job's saved transcript, the request that started
// it and the request's fingerprint. Records lie at <modes>/<job id>/<operation id>.json beside the
// job's "selected" pointer; every write replaces the whole file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "writing/modes/records/diagnostics.h"
#include "writing/modes/records/document.h"

namespace quorin::api::modes {

// The context captured with a dictation; empty texts where nothing was captured.
struct ContextSnapshot {
  std::string application;
  std::string selected_text;
  std::string clipboard;
  bool operator==(const ContextSnapshot&) const = default;
};
Result<ContextSnapshot, std::string> read_context_snapshot(const json::Value& v);
void write(json::Writer& w, const ContextSnapshot& c);

struct ProcessRequest {
  Uuid operation_id;
  std::string profile_id;
  std::uint64_t profile_revision{0};
  ContextSnapshot context;
  bool operator==(const ProcessRequest&) const = default;
};
Result<ProcessRequest, std::string> read_process_request(const json::Value& v);
void write(json::Writer& w, const ProcessRequest& r);
// SHA-256 of the request's compact JSON, as 64 lower-case hex digits.
std::string fingerprint_process_request(const ProcessRequest& request);

struct AttemptState {
  enum class Kind { pending, succeeded, failed };
  Kind kind{Kind::pending};
  std::string text;  // succeeded
  ApiError error;    // failed

  static AttemptState pending() { return {}; }
  static AttemptState succeeded(std::string text) { return {Kind::succeeded, std::move(text), {}}; }
  static AttemptState failed(ApiError error) { return {Kind::failed, {}, std::move(error)}; }
  bool operator==(const AttemptState&) const = default;
};

inline constexpr std::uint32_t kPromptVersion = 4;

struct ProcessingAttempt {
  Uuid id;
  Uuid job_id;
  std::uint64_t created_at_ms{0};
  ModeProfile profile;
  ProcessRequest request;
  std::optional<std::string> request_digest;
  std::string raw_text;
  std::string input_text;
  std::uint32_t prompt_version{kPromptVersion};
  AttemptState state;
  Diagnostics diagnostics;
  bool operator==(const ProcessingAttempt&) const = default;

  // Unknown members are skipped; the state and every other member but the digest and the
  // diagnostics are required.
  static Result<ProcessingAttempt, std::string> from_json(const json::Value& v);
};
void write(json::Writer& w, const ProcessingAttempt& a);
std::string to_json_text(const ProcessingAttempt& a);

// <modes>/<job id>/<operation id>.json
std::filesystem::path attempt_path(const std::filesystem::path& modes_dir, const Uuid& job_id, const Uuid& id);

// A finished record keeps the fingerprint of its request and gives up the captured context texts,
// failed ones included: captured private text lives only as long as the operation runs. A pending
// record is left alone. The caller writes the record.
void forget_operation_context(ProcessingAttempt& attempt);

}  // namespace quorin::api::modes
