#pragma once
// The sync engine's view of the cloud document store: six operations bound to one signed-in
// account, each answering a value or one of the seven remote failures.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account_sync/account_state.h"
#include "account_sync/plan.h"
#include "lib/api_error.h"

namespace quorin::api::account_sync {

// The failure of a sync pass or command: the service's own error, a remote failure, a consent
// that moved since it was shown, or a choice that was never previewed.
struct ConsentChanged {};
struct NotPreviewed {};
using SyncError = std::variant<ApiError, RemoteError, ConsentChanged, NotPreviewed>;
// What the page is told: the message, the remote failure's code, "consent_changed" or "not_previewed".
std::string sync_error_text(const SyncError& error);

// One page of the account's transcript records; `next` is set when the page was full.
struct CloudTranscriptPage {
  std::vector<SyncedRecord> records;
  std::optional<Uuid> next;
};

// What a push came to: the plan's verdict, a Planned one only once its commit has landed.
using PushOutcome = PlanOutcome;

template <class T>
using RemoteResult = Result<T, RemoteError>;

class SyncRemote {
 public:
  virtual ~SyncRemote() = default;
  // None when the account has no document.
  virtual RemoteResult<std::optional<AccountDocument>> get_account_document() = 0;
  // Creates the document when it is missing; the document as it now stands.
  virtual RemoteResult<AccountDocument> write_consent() = 0;
  // None when nothing was written: the revision is not the next one, or the document moved.
  virtual RemoteResult<std::optional<AccountDocument>> write_consent_checked(const Consent& consent) = 0;
  // Every settings and dictionary record, in document name order.
  virtual RemoteResult<std::vector<SyncedRecord>> query_records() = 0;
  virtual RemoteResult<CloudTranscriptPage> query_transcripts(const std::optional<Uuid>& after) = 0;
  virtual RemoteResult<PushOutcome> push_changes(const RecordEnvelope& change) = 0;
};

}  // namespace quorin::api::account_sync
