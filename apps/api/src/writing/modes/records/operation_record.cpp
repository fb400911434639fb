#include "writing/modes/records/operation_record.h"

#include <fmt/format.h>

#include "lib/crypto.h"

namespace quorin::api::modes {

namespace {

// The positional form may leave out the diagnostics.
constexpr std::size_t kAttemptMinValues = 10;

std::optional<Uuid> read_uuid(json::ObjectReader& r, std::string_view key) {
  auto text = r.string(key);
  if (!r.ok()) return std::nullopt;
  auto id = Uuid::parse(text);
  if (!id) r.fail(fmt::format("field `{}` is not a UUID", key));
  return id;
}

Result<AttemptState, std::string> read_attempt_state(const json::Value& v) {
  // The array form: the tag, then the variant's data.
  if (v.is_array()) {
    if (v.empty() || !v[0].is_string()) return std::unexpected(std::string("state tag missing"));
    const auto& tag = v[0].get_ref<const std::string&>();
    if (tag == "pending") return AttemptState::pending();
    if (v.size() < 2) return std::unexpected(fmt::format("state `{}` lacks its data", tag));
    if (tag == "succeeded" && v[1].is_string()) return AttemptState::succeeded(v[1].get<std::string>());
    if (tag == "failed") {
      auto error = read_api_error(v[1]);
      if (!error) return std::unexpected(error.error());
      return AttemptState::failed(std::move(*error));
    }
    return std::unexpected(fmt::format("unknown state `{}`", tag));
  }
  if (!v.is_object()) return std::unexpected(std::string("state must be an object"));
  auto tag = v.find("state");
  if (tag == v.end() || !tag->is_string()) return std::unexpected(std::string("state tag missing"));
  const auto& name = tag->get_ref<const std::string&>();
  if (name == "pending") return AttemptState::pending();
  if (name == "succeeded") {
    auto text = v.find("text");
    if (text == v.end() || !text->is_string()) return std::unexpected(std::string("succeeded state lacks its text"));
    return AttemptState::succeeded(text->get<std::string>());
  }
  if (name == "failed") {
    auto error = v.find("error");
    if (error == v.end()) return std::unexpected(std::string("failed state lacks its error"));
    auto read = read_api_error(*error);
    if (!read) return std::unexpected(read.error());
    return AttemptState::failed(std::move(*read));
  }
  return std::unexpected(fmt::format("unknown state `{}`", name));
}

void write(json::Writer& w, const AttemptState& s) {
  w.begin_object();
  switch (s.kind) {
    case AttemptState::Kind::pending:
      w.member("state", "pending");
      break;
    case AttemptState::Kind::succeeded:
      w.member("state", "succeeded").member("text", s.text);
      break;
    case AttemptState::Kind::failed:
      w.member("state", "failed").key("error").raw(error_json(s.error));
      break;
  }
  w.end_object();
}

}  // namespace

Result<ContextSnapshot, std::string> read_context_snapshot(const json::Value& v) {
  json::ObjectReader r(v, "ContextSnapshot", {"application", "selected_text", "clipboard"}, true);
  ContextSnapshot c;
  auto text = [&](std::string_view key) { return r.has(key) ? r.string(key) : std::string(); };
  c.application = text("application");
  c.selected_text = text("selected_text");
  c.clipboard = text("clipboard");
  TRY(r.finish());
  return c;
}

void write(json::Writer& w, const ContextSnapshot& c) {
  w.begin_object()
      .member("application", c.application)
      .member("selected_text", c.selected_text)
      .member("clipboard", c.clipboard)
      .end_object();
}

Result<ProcessRequest, std::string> read_process_request(const json::Value& v) {
  json::ObjectReader r(v, "ProcessRequest", {"operation_id", "profile_id", "profile_revision", "context"}, true, 4);
  ProcessRequest p;
  if (auto id = read_uuid(r, "operation_id")) p.operation_id = *id;
  p.profile_id = r.string("profile_id");
  p.profile_revision = r.u64("profile_revision");
  const auto& context = r.any("context");
  if (r.ok()) read_nested(r, "context", read_context_snapshot(context), p.context);
  TRY(r.finish());
  return p;
}

void write(json::Writer& w, const ProcessRequest& r) {
  w.begin_object()
      .member("operation_id", r.operation_id.str())
      .member("profile_id", r.profile_id)
      .member("profile_revision", r.profile_revision)
      .key("context");
  write(w, r.context);
  w.end_object();
}

std::string fingerprint_process_request(const ProcessRequest& request) {
  json::Writer w;
  write(w, request);
  return sha256_hex(w.str());
}

Result<ProcessingAttempt, std::string> ProcessingAttempt::from_json(const json::Value& v) {
  auto r = json::ObjectReader::lenient(v, "ProcessingAttempt",
                                       {"id", "job_id", "created_at_ms", "profile", "request", "request_digest",
                                        "raw_text", "input_text", "prompt_version", "state", "diagnostics"},
                                       true, kAttemptMinValues);
  ProcessingAttempt a;
  if (auto id = read_uuid(r, "id")) a.id = *id;
  if (auto id = read_uuid(r, "job_id")) a.job_id = *id;
  a.created_at_ms = r.u64("created_at_ms");
  const auto& profile = r.any("profile");
  if (r.ok()) read_nested(r, "profile", read_mode_profile(profile), a.profile);
  const auto& request = r.any("request");
  if (r.ok()) read_nested(r, "request", read_process_request(request), a.request);
  a.request_digest = r.optional_string("request_digest");
  a.raw_text = r.string("raw_text");
  a.input_text = r.string("input_text");
  a.prompt_version = static_cast<std::uint32_t>(r.u64("prompt_version", UINT32_MAX));
  const auto& state = r.any("state");
  if (r.ok()) read_nested(r, "state", read_attempt_state(state), a.state);
  if (const auto* d = r.optional_any("diagnostics"); d && r.ok())
    read_nested(r, "diagnostics", read_diagnostics(*d), a.diagnostics);
  TRY(r.finish());
  return a;
}

void write(json::Writer& w, const ProcessingAttempt& a) {
  w.begin_object()
      .member("id", a.id.str())
      .member("job_id", a.job_id.str())
      .member("created_at_ms", a.created_at_ms)
      .key("profile");
  write(w, a.profile);
  w.key("request");
  write(w, a.request);
  if (a.request_digest) w.member("request_digest", *a.request_digest);
  w.member("raw_text", a.raw_text)
      .member("input_text", a.input_text)
      .member("prompt_version", a.prompt_version)
      .key("state");
  write(w, a.state);
  if (!a.diagnostics.is_empty()) {
    w.key("diagnostics");
    write(w, a.diagnostics);
  }
  w.end_object();
}

std::string to_json_text(const ProcessingAttempt& a) {
  json::Writer w;
  write(w, a);
  return w.take();
}

std::filesystem::path attempt_path(const std::filesystem::path& modes_dir, const Uuid& job_id, const Uuid& id) {
  return modes_dir / job_id.str() / (id.str() + ".json");
}

void forget_operation_context(ProcessingAttempt& attempt) {
  if (attempt.state.kind == AttemptState::Kind::pending) return;
  if (!attempt.request_digest) attempt.request_digest = fingerprint_process_request(attempt.request);
  attempt.request.context = {};
}

}  // namespace quorin::api::modes
