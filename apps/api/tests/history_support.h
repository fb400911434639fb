#pragma once
// Shared helpers of the history tests: synced transcript records and the stores' files.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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
  return {{"category", "transcripts"},
          {"id", record.str()},
          {"origin_device_id", "00000000-0000-4000-8000-00000000d001"},
          {"revision", 1},
          {"content", {{"state", "live"}, {"data", std::move(data)}}}};
}

// The n-th record id of a fixture, in ascending order.
inline Uuid nth_id(std::uint32_t n) {
  Uuid u = id("10000000-0000-4000-8000-000000000000");
  for (int i = 0; i < 4; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return u;
}

}  // namespace quorin::api::history::testing
