#pragma once
// Shared helpers of the history tests: synced transcript records and the stores' files.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "history/operations.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "sync_support.h"

namespace quorin::api::history::testing {

using account_sync::testing::id;
using account_sync::testing::parse;

// The attempt an original record was made from.
inline Uuid attempt_of(Uuid record) {
  record.bytes[0] = 0xaa;
  return record;
}

// A live transcript record: an original, or one derived from `original`.
inline json::Value live_record(const Uuid& record, const std::string& text, std::optional<Uuid> original = {}) {
  json::Value data = original ? json::Value{{"kind", "corrected"},
                                            {"original_record_id", original->str()},
                                            {"parent_record_id", original->str()},
                                            {"created_at_ms", 2},
                                            {"text", text}}
                              : json::Value{{"kind", "original"},
                                            {"attempt_id", attempt_of(record).str()},
                                            {"recorded_at_ms", 1},
                                            {"input_language", "he"},
                                            {"output_language", {{"mode", "preserve"}}},
                                            {"selection", {{"provider", "local"}, {"model", "base"}}},
                                            {"text", text}};
  return {{"schema_version", 1}, {"category", "transcripts"},
          {"id", record.str()},  {"origin_device_id", "00000000-0000-4000-8000-00000000d001"},
          {"revision", 1},       {"content", {{"state", "live"}, {"data", std::move(data)}}}};
}

// A queued deletion of `record` under operation `operation`, as the outbox keeps it.
inline json::Value queued_change(const Uuid& operation, const Uuid& record) {
  HistorySyncState state;
  state.epoch = 1;
  state.generation = 1;
  state.enrollment = id("00000000-0000-4000-8000-00000000e001");
  auto e = transcript_envelope({"p", "u"}, state, record, record, record, 1, std::nullopt);
  e.operation_id = operation;
  return account_sync::record_envelope_json(e);
}

// The n-th record id of a fixture, in ascending order.
inline Uuid nth_id(std::uint32_t n) {
  Uuid u = id("10000000-0000-4000-8000-000000000000");
  for (int i = 0; i < 4; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return u;
}

// Loads the account's history state, changes it and commits it.
inline void change_state(HistoryService& service, const AccountKey& account,
                         const std::function<void(HistorySyncState&)>& change) {
  auto lease = service.lock_stores().load_state(account);
  ASSERT_TRUE(lease);
  change(lease->document());
  lease->modified = true;
  ASSERT_TRUE(commit_history_state_store(*lease));
}
inline HistorySyncState state_of(HistoryService& service, const AccountKey& account) {
  return service.lock_stores().load_state(account)->document();
}

// A saved job of attempt nth_id(n), recorded at 1000 + n.
inline SavedJob saved_job(std::uint32_t n, std::string raw, std::optional<std::string> corrected = {},
                          std::optional<std::string> cleaned = {}, bool succeeded = true) {
  SavedJob j;
  j.attempt_id = nth_id(n);
  j.succeeded = succeeded;
  j.recorded_at_ms = 1000 + n;
  j.updated_at_ms = 2000 + n;
  j.raw_text = std::move(raw);
  j.input_language = "en";
  j.output_language = OutputLanguage::preserve();
  j.selection = ModelSelection{ProviderId::local, "base"};
  j.corrected = std::move(corrected);
  j.cleaned = std::move(cleaned);
  return j;
}

}  // namespace quorin::api::history::testing
