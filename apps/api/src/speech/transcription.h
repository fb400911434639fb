#pragma once
// The request to transcribe one saved recording, and what a finished recognition leaves behind.
// One strict reader and one compact writer per record; every copy of these records (job files,
// replies, settings) goes through them.
#include <optional>
#include <string>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/record.h"
#include "lib/uuid.h"
#include "speech/language.h"
#include "speech/provider_id.h"
#include "speech/vocabulary.h"

namespace quorin::api {

// Reads a UUID from any of its usual text forms; written back lower-case hyphenated.
Result<Uuid, std::string> read_uuid(const json::Value& v);

// Record fields kept as a UUID's text, as an error's document, or as an enumeration's name.
using UuidText =
    json::ValueCodec<Uuid, static_cast<Result<Uuid, std::string> (*)(const json::Value&)>(read_uuid), &Uuid::str>;
struct ErrorCodec {
  static ApiError read(json::ObjectReader& r, std::string_view key);
  static void write(json::Writer& w, std::string_view key, const ApiError& e);
};
using InputLanguageName = json::ValueCodec<InputLanguage, read_input_language, input_language_name>;

// Cleanup of a request: off, or enabled with a text model.
struct CleanupPolicy {
  std::optional<ModelSelection> enabled_with;

  static CleanupPolicy off() { return {}; }
  static CleanupPolicy enabled(ModelSelection s) { return {std::move(s)}; }
  bool is_off() const { return !enabled_with.has_value(); }
  bool operator==(const CleanupPolicy&) const = default;
  void write(json::Writer& w) const;
  static Result<CleanupPolicy, std::string> from_json(const json::Value& v);
};

struct TranscriptionOptions {
  ModelSelection selection;
  InputLanguage input_language{InputLanguage::en};
  OutputLanguage output_language;
  Vocabulary vocabulary;
  CleanupPolicy cleanup;

  bool operator==(const TranscriptionOptions&) const = default;
  void write(json::Writer& w) const;
  static Result<TranscriptionOptions, std::string> from_json(const json::Value& v);
};

struct TranscriptionRequest {
  Uuid recording_id;
  Uuid idempotency_key;
  TranscriptionOptions options;
  std::optional<Uuid> retry_of_job_id;

  bool operator==(const TranscriptionRequest&) const = default;
  void write(json::Writer& w) const;
  static Result<TranscriptionRequest, std::string> from_json(const json::Value& v);
};
std::string to_json_text(const TranscriptionRequest& request);

// The recognised text with the model, place and languages of its recognition. Never changed
// once a job succeeded.
struct Transcript {
  std::string raw_text;
  ModelSelection selection;
  ExecutionLocation execution_location{ExecutionLocation::cloud};
  InputLanguage input_language{InputLanguage::en};
  OutputLanguage output_language;

  bool operator==(const Transcript&) const = default;
  void write(json::Writer& w) const;
  static Result<Transcript, std::string> from_json(const json::Value& v);
};

struct CleanupResult {
  enum class State : std::uint8_t { off, pending, succeeded, failed };
  State state{State::off};
  std::string cleaned_text;  // succeeded
  ModelSelection selection;  // succeeded
  ApiError error;            // failed

  static CleanupResult off() { return {}; }
  static CleanupResult pending() { return {State::pending, {}, {}, {}}; }
  static CleanupResult succeeded(std::string text, ModelSelection s) {
    return {State::succeeded, std::move(text), std::move(s), {}};
  }
  static CleanupResult failed(ApiError e) { return {State::failed, {}, {}, std::move(e)}; }
  bool operator==(const CleanupResult&) const = default;
  void write(json::Writer& w) const;
  static Result<CleanupResult, std::string> from_json(const json::Value& v);
};

struct TranscriptionResult {
  Transcript transcript;
  CleanupResult cleanup;

  bool operator==(const TranscriptionResult&) const = default;
  void write(json::Writer& w) const;
  static Result<TranscriptionResult, std::string> from_json(const json::Value& v);
};

// Reads a nested record into `out`, recording the first failure on the reader.
template <class T>
void read_member(json::ObjectReader& r, std::string_view key, T& out) {
  const auto& v = r.any(key);
  if (!r.ok()) return;
  auto read = T::from_json(v);
  if (read)
    out = std::move(*read);
  else
    r.fail(std::move(read).error());
}

// Reads an optional nested record; absent and null read as none.
template <class T>
void read_optional_member(json::ObjectReader& r, std::string_view key, std::optional<T>& out) {
  const auto* v = r.optional_any(key);
  if (!v || !r.ok()) return;
  auto read = T::from_json(*v);
  if (read)
    out = std::move(*read);
  else
    r.fail(std::move(read).error());
}

// Reads one member with a plain reading function (enumerations, UUIDs, errors).
template <class T, class F>
void read_member_with(json::ObjectReader& r, std::string_view key, F read, T& out) {
  const auto& v = r.any(key);
  if (!r.ok()) return;
  auto got = read(v);
  if (got)
    out = std::move(*got);
  else
    r.fail(std::move(got).error());
}

// The value of a tagged union's tag key, wherever it stands in the object.
Result<std::string, std::string> read_tag(const json::Value& v, std::string_view tag, std::string_view record);

}  // namespace quorin::api
