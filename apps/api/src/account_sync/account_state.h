#pragma once
// One account's sync state on this device (settings and dictionary), the failure codes the whole
// account side shares, and the status view pages receive. Stored records are read with members in
// any order, unknown members skipped, a repeated member refused.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account_sync/consent.h"
#include "account_sync/values.h"
#include "lib/json.h"
#include "lib/result.h"
#include "lib/uuid.h"

namespace quorin::api::account_sync {

enum class RemoteError : std::uint8_t {
  offline,
  busy,
  permission_denied,
  reauth_required,
  superseded,
  invalid_response,
  storage_failed,
};
std::string_view remote_error_name(RemoteError e);
std::optional<RemoteError> remote_error_from_name(std::string_view text);
std::optional<Category> category_from_name(std::string_view text);

struct PendingCloud {
  Uuid import_id;
  std::uint64_t account_epoch{0};
  std::vector<json::Value> records;  // synced records, held raw
  bool operator==(const PendingCloud&) const = default;
};

struct ConflictState {
  Uuid id;
  Category category{Category::settings};
  std::optional<json::Value> remote;
  std::optional<json::Value> local;
  bool operator==(const ConflictState&) const = default;
};

struct CategoryStopped {
  Category category{Category::settings};
  bool operator==(const CategoryStopped&) const = default;
};
struct AccountReset {
  bool operator==(const AccountReset&) const = default;
};
// Another device's change that a pass applied here: a setting with the value it took, or the
// dictionary.
struct SettingChanged {
  SettingKey key{SettingKey::ui_language};
  json::Value value;
  bool operator==(const SettingChanged&) const = default;
};
struct DictionaryChanged {
  bool operator==(const DictionaryChanged&) const = default;
};
using SyncNotice = std::variant<CategoryStopped, AccountReset, SettingChanged, DictionaryChanged>;

struct AccountState {
  std::uint32_t version{1};
  std::string project_id;
  std::string uid;
  std::optional<std::uint64_t> account_epoch;
  std::optional<Consent> consent;
  std::map<Category, std::uint64_t> joined;
  bool paused{false};
  bool signed_out{false};
  std::map<Uuid, json::Value> known;
  std::vector<json::Value> outbox;
  std::vector<ConflictState> conflicts;
  std::optional<std::uint64_t> last_success_ms;
  std::optional<RemoteError> last_error;
  std::vector<SyncNotice> notices;
  std::optional<PendingCloud> pending;
  bool operator==(const AccountState&) const = default;

  // A new account's state: version 1, nothing joined, known or queued.
  static AccountState fresh(std::string project_id, std::string uid);
};

// The error text reaches no caller; the state file turns it into its own sentence.
Result<AccountState, std::string> read_account_state(const json::Value& v);
Result<AccountState, std::string> read_account_state_text(std::string_view text);
std::string account_state_json(const AccountState& state);

// Adds a notice unless the same one is already there; a setting's newer change replaces its older
// one.
void add_notice(AccountState& state, const SyncNotice& notice);

// A conflict as the page shows it: the setting's key for a setting, each side's display value
// (a setting's value, any other content itself; null when that side has none).
struct ConflictView {
  Uuid id;
  Category category{Category::settings};
  std::optional<SettingKey> key;
  json::Value local;
  json::Value remote;
  bool operator==(const ConflictView&) const = default;
};

struct ConsentView {
  bool settings{false};
  bool dictionary{false};
  bool operator==(const ConsentView&) const = default;
};

// The page's status view of a state.
struct SyncStatus {
  std::vector<Category> joined;
  bool paused{false};
  std::optional<ConsentView> consent;
  std::uint64_t pending{0};
  std::vector<ConflictView> conflicts;
  std::optional<std::uint64_t> last_success_ms;
  std::optional<RemoteError> last_error;
  std::vector<SyncNotice> notices;
  bool operator==(const SyncStatus&) const = default;
};
SyncStatus sync_status_of(const AccountState& state);
// "joined", "paused", "consent", "pending", "conflicts", "last_success_ms", "last_error", "notices".
json::Value sync_status_json(const SyncStatus& status);

}  // namespace quorin::api::account_sync
