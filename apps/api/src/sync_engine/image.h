#pragma once
// The device's side of settings and dictionary sync: the documents sync covers (`Local`), the
// image around them (theme, kept-back settings, origins), what an apply reports (outcomes and
// receipts) and the device's local sync record ("portable.json") with its journal.
// Stored records are read with members in any order, unknown members skipped, a repeated or
// missing required member refused; they are written in declaration order, except the super
// profile's part, written by name as its setting value is.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account_sync/import_preview.h"
#include "account_sync/import_receipt.h"
#include "account_sync/values.h"
#include "lib/json.h"
#include "lib/result.h"
#include "lib/uuid.h"
#include "setup/settings.h"
#include "vocabulary/document.h"

namespace quorin::api::sync_engine {

using account_sync::Category;
using account_sync::SettingKey;
using account_sync::SuperPolish;
// The preview records sit beside the account's records, where the desktop's ports may name them.
using account_sync::AppliedReceipt;
using account_sync::DictionaryPreview;
using account_sync::Disposition;
using account_sync::EntryConflict;
using account_sync::EntryView;
using account_sync::FirstSyncPreview;
using account_sync::ImportMode;
using account_sync::ImportPreview;
using account_sync::ImportReceipt;
using account_sync::ImportSource;
using account_sync::kOutcomeNames;
using account_sync::kReasonNames;
using account_sync::NotAppliedReason;
using account_sync::Outcome;
using account_sync::Outcomes;
using account_sync::Pending;
using account_sync::Reason;
using account_sync::SettingChange;
using account_sync::Theme;

template <class T>
using ReadResult = Result<T, std::string>;

// The writing modes as sync carries them: the active profile, [id, kind] per profile in store
// order, and the super profile's instructions and formatting.
struct Modes {
  std::string active;
  std::vector<std::pair<std::string, std::string>> profiles;
  std::optional<SuperPolish> super_polish;
  bool operator==(const Modes&) const = default;
};

struct Local {
  Settings settings;
  VocabularyDocument vocabulary;
  std::optional<Modes> modes;  // none where the mode store could not be opened
  bool operator==(const Local&) const = default;
};

// A received setting kept back: its setting content, why, and the device's own content then.
struct Shadow {
  json::Value value;
  Reason reason{Reason::unsupported};
  std::optional<json::Value> local;
  bool operator==(const Shadow&) const = default;
};
using ShadowMap = std::map<SettingKey, Shadow>;
using Origins = std::map<Uuid, Uuid>;

struct Image {
  Local local;
  std::optional<Theme> theme;
  ShadowMap shadow;
  Origins origins;
  bool operator==(const Image&) const = default;
};

struct ImportJournal {
  Uuid id;
  Image before;
};

struct StoredReceipt {
  Uuid key;
  AppliedReceipt receipt;
  bool operator==(const StoredReceipt&) const = default;
};
inline constexpr std::size_t kMaxStoredReceipts = 32;

struct Snapshot {
  Uuid id;
  Uuid import_id;
  std::uint64_t revision{0};
  std::set<Category> touched;
  Image before;
  bool operator==(const Snapshot&) const = default;
};

struct LocalSyncState {
  std::uint32_t version{1};
  Uuid device_id;
  std::uint64_t local_revision{0};
  std::string digest;
  Origins origins;
  ShadowMap shadow;
  std::optional<Theme> theme;
  std::optional<Pending> preview;  // the import preview waiting for its confirmation
  std::optional<Snapshot> snapshot;
  std::vector<StoredReceipt> receipts;
  std::optional<Uuid> committed;
  bool operator==(const LocalSyncState&) const = default;

  // A new device: a new random identity, nothing offered yet.
  static LocalSyncState fresh();
};

json::Value local_json(const Local& local);
ReadResult<Local> read_local(const json::Value& v);
json::Value image_json(const Image& image);
ReadResult<Image> read_image(const json::Value& v);
std::string to_json_text(const ImportJournal& journal);
ReadResult<ImportJournal> read_import_journal(std::string_view text);
std::string to_json_text(const LocalSyncState& state);
ReadResult<LocalSyncState> read_local_sync_state_text(std::string_view text);

}  // namespace quorin::api::sync_engine
