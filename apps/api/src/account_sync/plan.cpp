#include "account_sync/plan.h"

#include <algorithm>

namespace quorin::api::account_sync {

namespace {

constexpr std::string_view kRefusalNames[] = {
    "wrong_account",    "account_inactive", "epoch_changed", "not_enabled", "generation_changed", "enrollment_changed",
    "receipt_mismatch", "deleted",          "immutable",     "invalid",     "missing_record",     "family_full",
};
static_assert(std::size(kRefusalNames) == static_cast<std::size_t>(PlanRefusal::family_full) + 1);

constexpr std::string_view kFamilies = "families";
constexpr std::string_view kAttempts = "attempts";
constexpr std::string_view kRecords = "records";

PlanOutcome refuse(PlanRefusal r) { return Refused{r}; }

const json::Value* find_document(const CompanionDocuments& documents, std::string_view collection, const Uuid& id) {
  auto it = documents.find(DocumentKey{std::string(collection), id});
  return it == documents.end() ? nullptr : &it->second;
}

// The history enrollment the account expects: the text at transcripts.history.enrollment_id.
const json::Value* expected_enrollment(const json::Value& transcripts) {
  const auto* history = json_lookup(transcripts, "history");
  const auto* id = history ? json_lookup(*history, "enrollment_id") : nullptr;
  return id && id->is_string() ? id : nullptr;
}

bool is_live_transcript(const json::Value& record) {
  const auto* category = json_lookup(record, "category");
  const auto* content = json_lookup(record, "content");
  const auto* state = content ? json_lookup(*content, "state") : nullptr;
  return category && *category == "transcripts" && state && *state == "live";
}

// Step 14: the family and attempt documents a transcript change needs; a refusal or the writes.
std::variant<PlanRefusal, CompanionDocuments> transcript_writes(const RecordEnvelope& change,
                                                                const CompanionDocuments& documents) {
  CompanionDocuments writes;
  auto id_text = change.record_id.str();
  if (!change.content) {
    if (const auto* family = find_document(documents, kFamilies, change.record_id)) {
      const auto* members = json_lookup(*family, "member_ids");
      writes[{std::string(kFamilies), change.record_id}] = {{"member_ids", members ? *members : json::Value()},
                                                            {"deleted", true}};
    }
    return writes;
  }
  const auto& transcript = std::get<TranscriptRecord>(*change.content);
  if (const auto* original = std::get_if<OriginalTranscript>(&transcript)) {
    if (find_document(documents, kAttempts, original->attempt_id)) return PlanRefusal::invalid;
    writes[{std::string(kAttempts), original->attempt_id}] = {{"original_record_id", id_text}};
    writes[{std::string(kFamilies), change.record_id}] = {{"member_ids", json::Value::array()}, {"deleted", false}};
    return writes;
  }
  const auto& derived = std::get<DerivedTranscript>(transcript);
  const auto* family = find_document(documents, kFamilies, derived.original_record_id);
  if (!family) return PlanRefusal::invalid;
  const auto* deleted = json_lookup(*family, "deleted");
  if (deleted && *deleted == true) return PlanRefusal::deleted;
  const auto* members = json_lookup(*family, "member_ids");
  if (!members || !members->is_array()) return PlanRefusal::invalid;
  const auto* parent = find_document(documents, kRecords, derived.parent_record_id);
  if (!parent || !is_live_transcript(*parent)) return PlanRefusal::invalid;
  // A version made straight from the original needs no listing; any other parent must be listed.
  if (derived.parent_record_id != derived.original_record_id &&
      std::find(members->begin(), members->end(), json::Value(derived.parent_record_id.str())) == members->end())
    return PlanRefusal::invalid;
  if (members->size() >= kMaxFamilyMembers) return PlanRefusal::family_full;
  auto grown = *members;
  grown.push_back(id_text);
  writes[{std::string(kFamilies), derived.original_record_id}] = {{"member_ids", std::move(grown)}, {"deleted", false}};
  return writes;
}

std::optional<EntryKind> entry_kind(const RecordContent& content) {
  const auto* entry = content ? std::get_if<DictionaryEntry>(&*content) : nullptr;
  return entry ? std::optional(entry->kind) : std::nullopt;
}

}  // namespace

std::string_view plan_refusal_name(PlanRefusal r) { return kRefusalNames[static_cast<std::size_t>(r)]; }

bool record_content_equals(const RecordContent& a, const RecordContent& b) { return a == b; }

bool envelope_matches(const RecordEnvelope& a, const RecordEnvelope& b) { return a == b; }

SyncedRecord envelope_to_synced_record(const RecordEnvelope& e, std::uint64_t revision) {
  return {e.record_id, e.origin_device_id, e.category, revision, e.content};
}

PlanOutcome plan_commit(std::string_view uid, const RecordEnvelope& change,
                        const std::optional<AccountDocument>& account, const std::optional<Receipt>& receipt,
                        const std::optional<CloudRecordState>& current, const CompanionDocuments& documents) {
  using enum PlanRefusal;
  if (uid.empty() || uid != change.uid) return refuse(wrong_account);
  if (!account) return refuse(not_enabled);
  if (!account->active) return refuse(account_inactive);
  if (account->account_epoch != change.account_epoch) return refuse(epoch_changed);

  bool transcripts = change.category == Category::transcripts;
  Toggle toggle = Toggle::of(account->consent, change.category);
  if (toggle.generation != change.consent_generation) return refuse(generation_changed);
  if (!toggle.enabled) return refuse(not_enabled);
  if (transcripts) {
    const auto* expected = expected_enrollment(account->consent.transcripts);
    bool ok = expected ? change.history_enrollment_id && *expected == change.history_enrollment_id->str()
                       : !change.history_enrollment_id;
    if (!ok) return refuse(enrollment_changed);
  }

  if (receipt) {
    auto committed = read_record_envelope(receipt->envelope);
    if (!committed || !envelope_matches(*committed, change)) return refuse(receipt_mismatch);
    return AlreadyCommitted{envelope_to_synced_record(change, receipt->revision)};
  }

  if (setting_key_for_id(change.record_id).has_value() != (change.category == Category::settings))
    return refuse(invalid);
  if (current) {
    const auto& now = current->record;
    if (now.category != change.category || now.origin_device_id != change.origin_device_id) return refuse(invalid);
    if (now.content && change.category == Category::dictionary && change.content &&
        entry_kind(now.content) != entry_kind(change.content))
      return refuse(invalid);
    // A settings record deleted under an earlier consent generation may be revived.
    if (!now.content && !(change.category == Category::settings && current->consent_generation < toggle.generation))
      return refuse(deleted);
  }
  if (change.content && !check_record_id(*change.content, change.record_id)) return refuse(invalid);

  std::uint64_t base = 0;
  if (current) {
    if (current->record.revision != change.base_revision) return Conflict{current->record};
    base = current->record.revision;
    if (transcripts && change.content) return refuse(immutable);
  } else {
    if (change.base_revision != 0) return refuse(missing_record);
    if (transcripts && change.content && category_of(*change.content) != Category::transcripts) return refuse(invalid);
  }

  CompanionDocuments writes;
  if (transcripts) {
    auto planned = transcript_writes(change, documents);
    if (const auto* r = std::get_if<PlanRefusal>(&planned)) return refuse(*r);
    writes = std::move(std::get<CompanionDocuments>(planned));
  }
  auto record = envelope_to_synced_record(change, base + 1);
  CloudRecordState state{record, change.operation_id, toggle.generation};
  return Planned{std::move(record), record_envelope_json(change), base + 1, std::move(state), std::move(writes)};
}

}  // namespace quorin::api::account_sync
