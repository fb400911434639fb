#include "documents/client.h"

#include <algorithm>

#include "documents/values.h"
#include "lib/crypto.h"
#include "lib/router.h"

namespace quorin::api::documents {

using account_sync::json_lookup;

namespace {

bool project_id_allowed(std::string_view id) {
  return !id.empty() && id.find_first_not_of("-0123456789abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

// https anywhere; http only to a loopback host (the tests' fake). No user, query or fragment.
std::optional<std::string> checked_base(std::string_view url) {
  auto parts = parse_absolute_url(url);
  if (!parts || parts->has_user || parts->has_password || parts->query || parts->has_fragment) return std::nullopt;
  if (parts->scheme != "https" && !(parts->scheme == "http" && is_loopback_host(parts->host))) return std::nullopt;
  std::string base(url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Each segment escaped on its own, so no uid can add a segment, a query or a fragment.
std::string encode_path(std::string_view path) {
  std::string out;
  for (std::size_t at = 0;;) {
    auto slash = path.find('/', at);
    out += percent_encode_segment(path.substr(at, slash - at));
    if (slash == std::string_view::npos) return out;
    out += '/';
    at = slash + 1;
  }
}

}  // namespace

RemoteError as_remote(DocumentFailure f) {
  if (const auto* remote = std::get_if<RemoteError>(&f.kind)) return *remote;
  switch (std::get<StoreAnswer>(f.kind)) {
    case StoreAnswer::not_found:
    case StoreAnswer::precondition_failed:
      return RemoteError::permission_denied;
    case StoreAnswer::aborted:
      return RemoteError::busy;
  }
  return RemoteError::invalid_response;
}

DocumentFailure classify_document_error(unsigned status, const json::Value& answer) {
  const auto* error = json_lookup(answer, "error");
  const auto* text = error ? json_lookup(*error, "status") : nullptr;
  std::string_view s = text && text->is_string() ? std::string_view(text->get_ref<const std::string&>()) : "";
  using enum StoreAnswer;
  using enum RemoteError;
  if (status == 404) return not_found;
  // The store answers an existing document's create with 409 "ALREADY_EXISTS": that is the
  // refused precondition, not contention.
  if (s == "ALREADY_EXISTS") return precondition_failed;
  if (status == 409 || s == "ABORTED") return aborted;
  if (s == "FAILED_PRECONDITION") return precondition_failed;
  if (status == 401) return reauth_required;
  if (status == 429) return busy;
  if (status == 403) return permission_denied;
  if (s == "RESOURCE_EXHAUSTED") return busy;
  if (status >= 500 && status <= 599) return offline;
  return invalid_response;
}

bool valid_document_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.find('/') != std::string_view::npos || id == "." || id == "..") return false;
  return !(id.size() >= 2 && id.starts_with("__") && id.ends_with("__"));
}

Result<std::shared_ptr<HttpClient>, std::string> document_transport(std::chrono::milliseconds request_timeout) {
  HttpClientOptions options;
  options.request_timeout = request_timeout;
  options.connect_timeout = std::min(options.connect_timeout, request_timeout);
  return HttpClient::create(options);
}

std::unique_ptr<DocumentClient> DocumentClient::create(std::string_view base_url, std::string_view project_id,
                                                       std::string_view uid, std::string id_token,
                                                       std::shared_ptr<const HttpClient> transport) {
  auto base = checked_base(base_url);
  if (!base || !project_id_allowed(project_id) || !valid_document_id(uid) || !transport) {
    wipe_secret(id_token);
    return nullptr;
  }
  return std::unique_ptr<DocumentClient>(new DocumentClient(std::move(*base), std::string(project_id), std::string(uid),
                                                            std::move(id_token), std::move(transport)));
}

DocumentClient::DocumentClient(std::string base, std::string project_id, std::string uid, std::string id_token,
                               std::shared_ptr<const HttpClient> transport)
    : base_(std::move(base)),
      project_id_(std::move(project_id)),
      uid_(std::move(uid)),
      id_token_(std::move(id_token)),
      transport_(std::move(transport)) {}

DocumentClient::~DocumentClient() { wipe_secret(id_token_); }

std::string DocumentClient::documents_root() const {
  return "projects/" + project_id_ + "/databases/(default)/documents";
}

std::string DocumentClient::document_name(std::optional<std::pair<std::string_view, Uuid>> child) const {
  auto name = documents_root() + "/users/" + uid_;
  if (child) name += "/" + std::string(child->first) + "/" + child->second.str();
  return name;
}

Result<json::Value, DocumentFailure> DocumentClient::document_request(std::string_view method, std::string_view path,
                                                                      const std::optional<json::Value>& body) const {
  if (stop_.stop_requested() || !still_current()) return std::unexpected(RemoteError::superseded);
  HttpRequest request;
  request.method = std::string(method);
  request.url = base_ + "/" + encode_path(path);
  std::string authorization = "Bearer " + id_token_;
  request.headers.push_back({"Authorization", authorization});
  wipe_secret(authorization);
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump();
  }
  // The head's check stops the exchange at once, so an answer for another sign-in is never read.
  std::stop_source abandon;
  std::stop_callback forward(stop_, [&] { abandon.request_stop(); });
  bool superseded = false;
  request.on_head = [&](unsigned) {
    if (!still_current()) {
      superseded = true;
      abandon.request_stop();
    }
  };
  auto sent = transport_->send(
      request, [](unsigned) { return std::uint64_t{kMaxReplyBytes}; }, abandon.get_token());
  wipe_secret(request.headers.front().value);
  if (superseded || stop_.stop_requested()) return std::unexpected(RemoteError::superseded);
  if (!sent) return std::unexpected(RemoteError::offline);
  if (sent->body_over_limit) return std::unexpected(RemoteError::invalid_response);
  if (sent->body_failure) return std::unexpected(RemoteError::offline);
  if (!still_current()) return std::unexpected(RemoteError::superseded);
  auto parsed = json::parse_strict(sent->body);
  json::Value answer = parsed ? std::move(*parsed) : json::Value();
  if (sent->status >= 200 && sent->status <= 299) return answer;
  return std::unexpected(classify_document_error(sent->status, answer));
}

Result<void, DocumentFailure> DocumentClient::commit(json::Value writes) const {
  auto done = document_request("POST", documents_root() + ":commit", json::Value{{"writes", std::move(writes)}});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::optional<AccountDocument> parse_account_document(const json::Value& fields) {
  const auto* epoch = json_lookup(fields, "account_epoch");
  const auto* state = json_lookup(fields, "account_state");
  const auto* consent = json_lookup(fields, "consent");
  auto epoch_value = epoch ? json::as_u64(*epoch) : std::nullopt;
  if (!epoch_value || !state || !state->is_string() || !consent) return std::nullopt;
  auto read = account_sync::read_consent_document(*consent);
  if (!read) return std::nullopt;
  AccountDocument out{*epoch_value, *state == "active", std::move(*read), std::nullopt};
  const auto* resets = json_lookup(fields, "resets");
  const auto* transcripts = resets ? json_lookup(*resets, "transcripts") : nullptr;
  const auto* generation = transcripts ? json_lookup(*transcripts, "generation") : nullptr;
  if (generation) out.transcripts_reset_generation = json::as_u64(*generation);
  return out;
}

Consent fresh_consent(std::string_view uid) {
  Consent c;
  c.binding = {std::string(uid), 1};
  c.settings = {false, 1};
  c.dictionary = {false, 1};
  c.transcripts = {{"enabled", false}, {"generation", std::uint64_t{1}}, {"history", {{"mode", "off"}}}};
  c.revision = 1;
  return c;
}

account_sync::RemoteResult<std::optional<ReadAccountDocument>> DocumentClient::read_account_document() const {
  auto answer = document_request("GET", document_name(), std::nullopt);
  if (!answer) {
    if (answer.error() == StoreAnswer::not_found) return std::nullopt;
    return std::unexpected(as_remote(answer.error()));
  }
  const auto* time = json_lookup(*answer, "updateTime");
  auto document = parse_account_document(read_document_fields(json_lookup(*answer, "fields")));
  if (!document) return std::unexpected(RemoteError::invalid_response);
  return ReadAccountDocument{std::move(*document), time && time->is_string() ? time->get<std::string>() : ""};
}

account_sync::RemoteResult<std::optional<AccountDocument>> DocumentClient::get_account_document() {
  return read_back();
}

account_sync::RemoteResult<std::optional<AccountDocument>> DocumentClient::read_back() {
  auto read = read_account_document();
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::nullopt;
  return std::move((*read)->document);
}

account_sync::RemoteResult<AccountDocument> DocumentClient::write_consent() {
  json::Value plain{{"schema_version", 1},
                    {"account_epoch", 1},
                    {"account_state", "active"},
                    {"consent", account_sync::consent_document_json(fresh_consent(uid_))}};
  json::Value write{{"update", {{"name", document_name()}, {"fields", document_fields(plain)}}},
                    {"currentDocument", {{"exists", false}}}};
  // A refused precondition means the document is already there: it is read back like ours.
  auto done = commit(json::Value::array({std::move(write)}));
  if (!done && done.error() != StoreAnswer::precondition_failed) return std::unexpected(as_remote(done.error()));
  auto read = read_back();
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(RemoteError::invalid_response);
  return std::move(**read);
}

account_sync::RemoteResult<std::optional<AccountDocument>> DocumentClient::write_consent_checked(
    const Consent& consent) {
  auto read = read_account_document();
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(RemoteError::permission_denied);
  const auto& [stored, update_time] = **read;
  if (consent.revision != stored.consent.revision + 1 || update_time.empty()) return std::nullopt;
  json::Value plain{{"consent", account_sync::consent_document_json(consent)}};
  json::Value write{{"update", {{"name", document_name()}, {"fields", document_fields(plain)}}},
                    {"updateMask", {{"fieldPaths", json::Value::array({"consent"})}}},
                    {"currentDocument", {{"updateTime", update_time}}}};
  auto done = commit(json::Value::array({std::move(write)}));
  if (!done) {
    if (done.error() == StoreAnswer::precondition_failed) return std::nullopt;
    return std::unexpected(as_remote(done.error()));
  }
  return read_back();
}

}  // namespace quorin::api::documents
