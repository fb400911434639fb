#pragma once
// What an import or a first sync shows before it is applied (the preview), the preview the device
// holds until the user confirms it, and the receipt of a confirmation that applied nothing.
// Read with members in any order, unknown members skipped, a repeated or missing one refused;
// written in declaration order.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_sync/values.h"
#include "lib/json.h"
#include "lib/record.h"
#include "lib/result.h"
#include "lib/uuid.h"

namespace quorin::api::account_sync {

enum class ImportMode : std::uint8_t { merge, replace_selected };
enum class Disposition : std::uint8_t { restore_once, restore_and_sync };
enum class NotAppliedReason : std::uint8_t { invalid, unsupported_version, conflict, stale_preview, storage_failed };
inline constexpr std::array<std::string_view, 5> kNotAppliedNames = {"invalid", "unsupported_version", "conflict",
                                                                     "stale_preview", "storage_failed"};
std::string_view import_mode_name(ImportMode m);
std::string_view disposition_name(Disposition d);
std::string_view not_applied_reason_name(NotAppliedReason r);

struct SettingChange {
  Uuid id;
  SettingKey key{SettingKey::ui_language};
  std::optional<json::Value> current;  // none: the device has no value
  json::Value incoming;
  json::Value outcome;
  bool operator==(const SettingChange&) const = default;
};

struct EntryView {
  Uuid id;
  json::Value entry;
  bool operator==(const EntryView&) const = default;
};

struct EntryConflict {
  Uuid id;
  json::Value local;
  json::Value incoming;
  bool operator==(const EntryConflict&) const = default;
};

struct DictionaryPreview {
  std::vector<EntryView> added;
  std::uint64_t unchanged{0};
  std::vector<EntryConflict> conflicts;
  std::vector<EntryView> removed;
  std::uint64_t overlapping{0};
  bool reordered{false};
  bool operator==(const DictionaryPreview&) const = default;
};

struct ImportPreview {
  Uuid import_id;
  Uuid export_id;
  ImportMode mode{ImportMode::merge};
  std::vector<Category> categories;
  Disposition disposition{Disposition::restore_once};
  std::uint64_t expected_local_revision{0};
  std::vector<SettingChange> settings;
  DictionaryPreview dictionary;
  std::vector<Uuid> apply_ids;
  std::vector<Uuid> preserve_ids;
  std::vector<Uuid> conflict_ids;
  bool operator==(const ImportPreview&) const = default;
};

// A portable file (no cloud), or the account's records read under one epoch.
struct ImportSource {
  struct Cloud {
    std::string uid;
    std::uint64_t account_epoch{1};
    bool operator==(const Cloud&) const = default;
  };
  std::optional<Cloud> cloud;
  bool operator==(const ImportSource&) const = default;
};

struct Pending {
  ImportPreview view;
  ImportSource source;
  std::vector<json::Value> records;  // category records, as read
  bool operator==(const Pending&) const = default;

  static Result<Pending, std::string> from_json(const json::Value& v);
  void write(json::Writer& w) const;
};

json::Value import_preview_json(const ImportPreview& p);
Result<ImportPreview, std::string> read_import_preview(const json::Value& v);

// A first sync's preview against the account: the import preview, the account's records and this
// device's uploads per category, and the categories the account already keeps in sync.
struct FirstSyncPreview {
  ImportPreview preview;
  std::map<Category, std::uint64_t> cloud;
  std::map<Category, std::uint64_t> uploads;
  bool settings_enabled{false};
  bool dictionary_enabled{false};
  bool operator==(const FirstSyncPreview&) const = default;
};
// {"preview", "cloud", "uploads", "enabled"}.
json::Value first_sync_preview_json(const FirstSyncPreview& p);

// The field codecs of ids and names the sync records share.
namespace record_codecs {

Result<Uuid, std::string> read_id(const json::Value& v);
Result<Category, std::string> read_category(const json::Value& v);
Result<SettingKey, std::string> read_setting_key(const json::Value& v);
using IdItem = json::ValueItem<Uuid, read_id, &Uuid::str>;
using CategoryItem = json::ValueItem<Category, read_category, category_name>;
using SettingKeyCodec = json::ValueCodec<SettingKey, read_setting_key, setting_key_name>;
// Setting key names to items.
template <class Item>
using BySettingKey = json::MapCodec<SettingKey, setting_key_from_name, setting_key_name, Item>;

}  // namespace record_codecs

}  // namespace quorin::api::account_sync
