#pragma once
// What the rest of the program does with the transcript history: finished jobs become the
// device catalog's records; the user pages, edits and deletes the account's synced copies; the
// status; turning sync off; and what a sign-out keeps or drops. Each holds history_lock from its
// first load to its last commit, so a failed step leaves the stores as they were.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account_sync/transcript.h"
#include "history/service.h"

namespace quorin::api::history {

// One saved transcription job as the catalog takes it; the caller leaves out jobs whose
// recording cannot be read.
struct SavedJob {
  Uuid attempt_id;  // the job's id
  bool succeeded{false};
  std::uint64_t recorded_at_ms{0};  // the recording's creation time
  std::uint64_t updated_at_ms{0};
  std::string raw_text;
  std::string input_language;  // en, he or mixed
  OutputLanguage output_language;
  ModelSelection selection;
  std::optional<std::string> corrected;  // the vocabulary applied, when that changed the text
  std::optional<std::string> cleaned;    // a succeeded cleanup's text
};

enum class CatalogUpdate : std::uint8_t { full, incremental };

// superseded when a deletion raised the service's generation since the caller read it. A full
// update takes `jobs` as every job there is and removes the records of the others.
StoreResult<void> update_catalog_from_jobs(HistoryService& service, std::uint64_t generation,
                                           const std::vector<SavedJob>& jobs, CatalogUpdate mode);

// A new "edited" record in the parent's family, queued for upload; its id.
StoreResult<Uuid> record_transcript_edit(HistoryService& service, const AccountKey& account, const Uuid& parent,
                                         std::string_view text);
// Queues the record's deletion and takes it and its family out of the rows.
StoreResult<void> record_transcript_delete(HistoryService& service, const AccountKey& account, const Uuid& id);

inline constexpr std::int64_t kTranscriptPageLimit = 20;
// Live copies after `after` in key order: the account's rows, or without an account the kept copies.
StoreResult<TranscriptPage> read_transcript_page(HistoryService& service, const AccountKey* account,
                                                 const std::optional<Uuid>& after);

// Appends `id`'s record after its ancestors, each record once; invalid_response for a record on
// the chain that does not read.
StoreResult<void> collect_record_lineage(const HistoryRecordMap& records, const Uuid& id, std::set<Uuid>& taken,
                                         std::vector<account_sync::SyncedRecord>& out);

// Not joined, no enrollment, outbox, eligible and preview emptied; the rows too when asked.
StoreResult<void> history_turn_off(HistoryService& service, const AccountKey& account, bool empty_rows);

struct LocalCopyCounts {
  std::uint64_t items{0};     // live rows
  std::uint64_t unsynced{0};  // queued changes
};
StoreResult<LocalCopyCounts> count_account_transcripts(HistoryService& service, const AccountKey& account);
// Copies the live rows into the kept store.
StoreResult<void> keep_account_transcripts(HistoryService& service, const AccountKey& account);
// Not joined; keeps only the rows the outbox still names, and the outbox itself.
StoreResult<void> drop_account_transcripts(HistoryService& service, const AccountKey& account);

// Storage clearing: every transcript recorded before the cutoff leaves the catalog, the kept
// copies and every account's store; each account store also excludes those attempts and empties
// its outbox, so its next pass plans again from what is left.
StoreResult<void> remove_transcript_copies_before(HistoryService& service, std::uint64_t cutoff_ms);

// A change of a transcript record bound to the account's enrollment, with a new operation id.
account_sync::RecordEnvelope transcript_envelope(const AccountKey& account, const HistorySyncState& state,
                                                 const Uuid& device, const Uuid& record_id, const Uuid& origin,
                                                 std::uint64_t base_revision, account_sync::RecordContent content);

// The family root of a live transcript record (its own id, or its original's); none otherwise.
std::optional<Uuid> family_root(const account_sync::SyncedRecord& record);

}  // namespace quorin::api::history
