#pragma once
// The client of the cloud document store for one signed-in account: its requests, the account
// document and its consent, the record queries and the push of one change. Each request is sent
// once and waits on the caller's thread; a store failure becomes one of the remote failures.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "account_sync/remote.h"
#include "lib/http_client.h"

namespace quorin::api::documents {

using account_sync::AccountDocument;
using account_sync::CloudRecordState;
using account_sync::CloudTranscriptPage;
using account_sync::Consent;
using account_sync::PushOutcome;
using account_sync::RecordEnvelope;
using account_sync::RemoteError;
using account_sync::SyncedRecord;

// A store answer the operation decides on itself.
enum class StoreAnswer : std::uint8_t {
  not_found,            // 404
  aborted,              // 409, or "ABORTED"
  precondition_failed,  // "ALREADY_EXISTS" or "FAILED_PRECONDITION"
};
// The failure of one request: a remote failure, or a store answer.
struct DocumentFailure {
  std::variant<RemoteError, StoreAnswer> kind;
  // Implicit, so a request returns and compares either kind as it is.
  DocumentFailure(RemoteError e) : kind(e) {}
  DocumentFailure(StoreAnswer a) : kind(a) {}
  bool operator==(const DocumentFailure&) const = default;
};
// not_found and precondition_failed as permission_denied, aborted as busy.
RemoteError as_remote(DocumentFailure f);
DocumentFailure classify_document_error(unsigned status, const json::Value& answer);

inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds kRequestTimeout{20};
inline constexpr std::size_t kRecordPageSize = 500;
inline constexpr std::size_t kTranscriptPageSize = 5;
inline constexpr int kPushAttempts = 4;

// 1 to 128 bytes, no "/", not "." or "..", not "__…__".
bool valid_document_id(std::string_view id);

// No redirects, 20 s for each whole request.
Result<std::shared_ptr<HttpClient>, std::string> document_transport(
    std::chrono::milliseconds request_timeout = kRequestTimeout);

// A document as read, with the update time its next write must name.
struct ReadAccountDocument {
  AccountDocument document;
  std::string update_time;  // empty when the store gave none
};

class DocumentClient final : public account_sync::SyncRemote {
 public:
  // None when the base is not https (or http on a loopback host), the project id is not
  // [-0-9a-z]+ or the uid is not a valid document id.
  static std::unique_ptr<DocumentClient> create(std::string_view base_url, std::string_view project_id,
                                                std::string_view uid, std::string id_token,
                                                std::shared_ptr<const HttpClient> transport);
  ~DocumentClient() override;
  DocumentClient(const DocumentClient&) = delete;
  DocumentClient& operator=(const DocumentClient&) = delete;

  // Asked before each request and when its head and its body have arrived: false ends the
  // request as superseded.
  void with_account_check(std::function<bool()> check) { account_check_ = std::move(check); }
  // A stop ends the request in flight as superseded.
  void with_stop(std::stop_token stop) { stop_ = std::move(stop); }

  const std::string& uid() const { return uid_; }
  const std::string& base_url() const { return base_; }

  account_sync::RemoteResult<std::optional<AccountDocument>> get_account_document() override;
  account_sync::RemoteResult<AccountDocument> write_consent() override;
  account_sync::RemoteResult<std::optional<AccountDocument>> write_consent_checked(const Consent& consent) override;
  account_sync::RemoteResult<std::vector<SyncedRecord>> query_records() override;
  account_sync::RemoteResult<CloudTranscriptPage> query_transcripts(const std::optional<Uuid>& after) override;
  account_sync::RemoteResult<PushOutcome> push_changes(const RecordEnvelope& change) override;

  // "projects/{p}/databases/(default)/documents".
  std::string documents_root() const;
  // The account document, or a document of one of its collections.
  std::string document_name(std::optional<std::pair<std::string_view, Uuid>> child = std::nullopt) const;
  // One request to base + "/" + path (percent-encoded); the parsed answer of a 2xx status.
  Result<json::Value, DocumentFailure> document_request(std::string_view method, std::string_view path,
                                                        const std::optional<json::Value>& body) const;
  account_sync::RemoteResult<std::optional<ReadAccountDocument>> read_account_document() const;
  // One read, plan and commit cycle.
  Result<PushOutcome, DocumentFailure> commit_push(const RecordEnvelope& change) const;

 private:
  DocumentClient(std::string base, std::string project_id, std::string uid, std::string id_token,
                 std::shared_ptr<const HttpClient> transport);
  bool still_current() const { return !account_check_ || account_check_(); }
  Result<void, DocumentFailure> commit(json::Value writes) const;
  account_sync::RemoteResult<std::optional<AccountDocument>> read_back();
  // Deletes the other members of a deleted transcript's family.
  std::optional<RemoteError> delete_family_members(const Uuid& record_id) const;

  std::string base_;
  std::string project_id_;
  std::string uid_;
  std::string id_token_;
  std::shared_ptr<const HttpClient> transport_;
  std::function<bool()> account_check_;
  std::stop_token stop_;
};

// The account document's plain fields; none when a required member is missing or mistyped.
std::optional<AccountDocument> parse_account_document(const json::Value& fields);
// A record document's plain fields: the record, the operation that wrote it and its generation.
std::optional<CloudRecordState> parse_record_document(const json::Value& fields);
json::Value record_document_json(const CloudRecordState& document);
// The consent of a newly created account document.
Consent fresh_consent(std::string_view uid);

}  // namespace quorin::api::documents
