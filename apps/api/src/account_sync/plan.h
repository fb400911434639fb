#pragma once
// The push plan: whether one change from the outbox may be written, and exactly what the commit
// must hold. A pure decision over documents the caller has just read; every refusal is a value.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "account_sync/consent.h"
#include "account_sync/wire.h"

namespace quorin::api::account_sync {

// The account's user document as read from the cloud.
struct AccountDocument {
  std::uint64_t account_epoch{1};
  bool active{false};  // its account_state is "active"
  Consent consent;
  std::optional<std::uint64_t> transcripts_reset_generation;
  bool operator==(const AccountDocument&) const = default;
};

// The latest version of a record in the cloud and the envelope fields that wrote it.
struct CloudRecordState {
  SyncedRecord record;
  Uuid operation_id;
  std::uint64_t consent_generation{1};
  bool operator==(const CloudRecordState&) const = default;
};

// The receipt stored for an operation: the envelope it committed and the revision it got.
struct Receipt {
  json::Value envelope;
  std::uint64_t revision{0};
};

// (collection, document identity); ordered by collection bytes, then identity as a 128-bit number.
using DocumentKey = std::pair<std::string, Uuid>;
using CompanionDocuments = std::map<DocumentKey, json::Value>;

// The order callers switch on.
enum class PlanRefusal : std::uint8_t {
  wrong_account,
  account_inactive,
  epoch_changed,
  not_enabled,
  generation_changed,
  enrollment_changed,
  receipt_mismatch,
  deleted,
  immutable,
  invalid,
  missing_record,
  family_full,
};
std::string_view plan_refusal_name(PlanRefusal r);

struct Planned {
  SyncedRecord record;
  json::Value envelope;
  std::uint64_t revision{0};
  CloudRecordState state;
  CompanionDocuments writes;  // each the whole document after the commit
};
struct AlreadyCommitted {
  SyncedRecord record;
};
struct Conflict {
  SyncedRecord record;  // the cloud's current version
};
struct Refused {
  PlanRefusal reason;
};
using PlanOutcome = std::variant<Planned, AlreadyCommitted, Conflict, Refused>;

inline constexpr std::size_t kMaxFamilyMembers = 200;

PlanOutcome plan_commit(std::string_view uid, const RecordEnvelope& change,
                        const std::optional<AccountDocument>& account, const std::optional<Receipt>& receipt,
                        const std::optional<CloudRecordState>& current, const CompanionDocuments& documents);

bool record_content_equals(const RecordContent& a, const RecordContent& b);
bool envelope_matches(const RecordEnvelope& a, const RecordEnvelope& b);
SyncedRecord envelope_to_synced_record(const RecordEnvelope& envelope, std::uint64_t revision);

}  // namespace quorin::api::account_sync
