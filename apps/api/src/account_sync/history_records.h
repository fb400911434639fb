#pragma once
// The transcript history's records that leave the service: the upload preview the page confirms,
// the status reply and a page of copies; and the field codecs the account's stored records share.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account_sync/account_state.h"
#include "lib/json.h"
#include "lib/record.h"
#include "lib/result.h"
#include "lib/uuid.h"

namespace quorin::api::account_sync {

enum class HistoryMode : std::uint8_t { future_only, include_existing };
std::string_view history_mode_name(HistoryMode mode);
// Exact texts only; the error lists both.
Result<HistoryMode, std::string> history_mode_from_name(std::string_view text);

inline constexpr std::string_view kTrustLabel = "firebase-service-readable-v1";

struct HistoryPreview {
  Uuid id;
  HistoryMode mode{HistoryMode::future_only};
  std::uint64_t local_records{0};
  std::string trust;
  std::set<Uuid> attempts;
  std::uint64_t epoch{1};
  std::uint64_t revision{1};
  bool operator==(const HistoryPreview&) const = default;

  // Every member, as an object (unknown members ignored) or the positional array.
  static Result<HistoryPreview, std::string> from_json(const json::Value& v);
  void write(json::Writer& w) const;
};
json::Value history_preview_json(const HistoryPreview& preview);

// The transcript status reply: joined, pending, copies, last_success_ms, error, not_synced.
struct HistoryStatus {
  bool joined{false};
  std::uint64_t pending{0};
  std::uint64_t copies{0};
  std::optional<std::uint64_t> last_success_ms;
  std::optional<RemoteError> error;
  std::uint64_t not_synced{0};
  std::uint64_t parked{0};
  std::uint64_t set_aside{0};  // unreadable parts of this device's history stores, kept aside
};
std::string history_status_json(const HistoryStatus& status);

// Live copies as the history keeps them, and the id to read on from.
struct TranscriptPage {
  std::vector<json::Value> records;
  std::optional<Uuid> next;
};
// {"records": [...], "next": id or null}.
std::string transcript_page_json(const TranscriptPage& page);

// Finished jobs could not be collected into the device catalog: their records were unreadable, or
// the history's failure.
struct JobsUnreadable {
  bool operator==(const JobsUnreadable&) const = default;
};
using CollectFailure = std::variant<JobsUnreadable, RemoteError>;
// "unavailable", or the history failure's code.
std::string_view collect_failure_name(const CollectFailure& failure);

namespace record_codecs {

// Any text Uuid::parse takes; stored documents were written with more than one form.
Result<Uuid, std::string> read_uuid(const json::Value& v, std::string_view key);
Result<std::set<Uuid>, std::string> read_uuid_set(const json::Value& v, std::string_view key);
void write_uuid_array(json::Writer& w, const std::set<Uuid>& ids);
Result<RemoteError, std::string> read_error_code(const json::Value& v);

using UuidCodec = json::ValueCodec<Uuid, read_uuid, &Uuid::str>;
using ErrorCodec = json::ValueCodec<RemoteError, read_error_code, remote_error_name>;
using NullableUuid = json::Nullable<UuidCodec>;
using NullableCount = json::Nullable<json::Codec<std::uint64_t>>;
using NullableError = json::Nullable<ErrorCodec>;

// A list of ids, read as a set.
struct UuidSetCodec {
  static std::set<Uuid> read(json::ObjectReader& r, std::string_view key);
  static void write(json::Writer& w, std::string_view key, const std::set<Uuid>& ids);
};

// Record ids to the records as they came.
struct RecordsByIdCodec {
  static std::map<Uuid, json::Value> read(json::ObjectReader& r, std::string_view key);
  static void write(json::Writer& w, std::string_view key, const std::map<Uuid, json::Value>& records);
};

}  // namespace record_codecs
}  // namespace quorin::api::account_sync
