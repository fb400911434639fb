#include "account_sync/import_preview.h"

#include <array>

#include "account_sync/account_state.h"
#include "account_sync/history_records.h"

namespace quorin::api::account_sync {
namespace {

using Failure = std::unexpected<std::string>;
using record_codecs::CategoryItem;
using record_codecs::SettingKeyCodec;
using record_codecs::UuidCodec;

constexpr std::array<std::string_view, 2> kModeNames = {"merge", "replace_selected"};
constexpr std::array<std::string_view, 2> kDispositionNames = {"restore_once", "restore_and_sync"};

Result<std::uint64_t, std::string> count_of(const json::Value& v) {
  auto n = json::as_u64(v);
  if (!n) return Failure("not a count");
  return *n;
}
std::uint64_t same_count(std::uint64_t n) { return n; }

using IdList = json::ListCodec<record_codecs::IdItem>;
using AnyValue = json::Codec<json::Value>;

constexpr auto kEntryViewForm =
    json::form<EntryView>("entry view", {.lenient = true}, json::field<&EntryView::id, UuidCodec>("id"),
                          json::field<&EntryView::entry>("entry"));
using ViewList = json::ListCodec<json::FormItem<kEntryViewForm>>;

constexpr auto kEntryConflictForm = json::form<EntryConflict>(
    "entry conflict", {.lenient = true}, json::field<&EntryConflict::id, UuidCodec>("id"),
    json::field<&EntryConflict::local>("local"), json::field<&EntryConflict::incoming>("incoming"));

constexpr auto kSettingChangeForm = json::form<SettingChange>(
    "setting change", {.lenient = true}, json::field<&SettingChange::id, UuidCodec>("id"),
    json::field<&SettingChange::key, SettingKeyCodec>("key"),
    json::field<&SettingChange::current, json::Nullable<AnyValue>>("current"),
    json::field<&SettingChange::incoming>("incoming"), json::field<&SettingChange::outcome>("outcome"));

using Dp = DictionaryPreview;
constexpr auto kDictionaryPreviewForm =
    json::form<Dp>("dictionary preview", {.lenient = true}, json::field<&Dp::added, ViewList>("added"),
                   json::field<&Dp::unchanged>("unchanged"),
                   json::field<&Dp::conflicts, json::ListCodec<json::FormItem<kEntryConflictForm>>>("conflicts"),
                   json::field<&Dp::removed, ViewList>("removed"), json::field<&Dp::overlapping>("overlapping"),
                   json::field<&Dp::reordered>("reordered"));

// "kind" names the source; only a cloud one has the account's uid and epoch.
void read_source_kind(json::ObjectReader& r, std::string_view key, ImportSource& out) {
  auto kind = r.string(key);
  if (kind == "cloud")
    out.cloud.emplace();
  else if (r.ok() && kind != "file")
    r.fail("an unknown source");
}
void write_source_kind(json::Writer& w, std::string_view key, const ImportSource& in) {
  w.member(key, in.cloud ? "cloud" : "file");
}
void read_source_uid(json::ObjectReader& r, std::string_view key, ImportSource& out) {
  if (out.cloud) out.cloud->uid = r.string(key);
}
void write_source_uid(json::Writer& w, std::string_view key, const ImportSource& in) {
  if (in.cloud) w.member(key, in.cloud->uid);
}
void read_source_epoch(json::ObjectReader& r, std::string_view key, ImportSource& out) {
  if (out.cloud) out.cloud->account_epoch = r.u64(key);
}
void write_source_epoch(json::Writer& w, std::string_view key, const ImportSource& in) {
  if (in.cloud) w.member(key, in.cloud->account_epoch);
}
using SourceField = json::Field<ImportSource>;
constexpr auto kSourceForm =
    json::form<ImportSource>("source", {.lenient = true}, SourceField{"kind", read_source_kind, write_source_kind},
                             SourceField{"uid", read_source_uid, write_source_uid},
                             SourceField{"account_epoch", read_source_epoch, write_source_epoch});

using Ip = ImportPreview;
constexpr auto kImportPreviewForm = json::form<Ip>(
    "import preview", {.lenient = true}, json::field<&Ip::import_id, UuidCodec>("import_id"),
    json::field<&Ip::export_id, UuidCodec>("export_id"),
    json::field<&Ip::mode, json::NameCodec<ImportMode, kModeNames>>("mode"),
    json::field<&Ip::categories, json::ListCodec<CategoryItem>>("categories"),
    json::field<&Ip::disposition, json::NameCodec<Disposition, kDispositionNames>>("disposition"),
    json::field<&Ip::expected_local_revision>("expected_local_revision"),
    json::field<&Ip::settings, json::ListCodec<json::FormItem<kSettingChangeForm>>>("settings"),
    json::field<&Ip::dictionary, json::FormCodec<kDictionaryPreviewForm>>("dictionary"),
    json::field<&Ip::apply_ids, IdList>("apply_ids"), json::field<&Ip::preserve_ids, IdList>("preserve_ids"),
    json::field<&Ip::conflict_ids, IdList>("conflict_ids"));

constexpr auto kPendingImportForm = json::form<Pending>(
    "pending import", {.lenient = true}, json::field<&Pending::view, json::FormCodec<kImportPreviewForm>>("view"),
    json::field<&Pending::source, json::FormCodec<kSourceForm>>("source"),
    json::field<&Pending::records, json::JsonListCodec>("records"));

// Category names to counts.
using CountsCodec =
    json::MapCodec<Category, category_from_name, category_name, json::ValueItem<std::uint64_t, count_of, same_count>>;
using Fs = FirstSyncPreview;
// Both flags, in an object of their own under "enabled".
constexpr auto kFirstSyncEnabledForm = json::form<Fs>("enabled", {}, json::field<&Fs::settings_enabled>("settings"),
                                                      json::field<&Fs::dictionary_enabled>("dictionary"));
void read_enabled(json::ObjectReader& r, std::string_view key, Fs& out) {
  auto flags = json::FormCodec<kFirstSyncEnabledForm>::read(r, key);
  out.settings_enabled = flags.settings_enabled;
  out.dictionary_enabled = flags.dictionary_enabled;
}
constexpr auto kFirstSyncForm =
    json::form<Fs>("first sync preview", {}, json::field<&Fs::preview, json::FormCodec<kImportPreviewForm>>("preview"),
                   json::field<&Fs::cloud, CountsCodec>("cloud"), json::field<&Fs::uploads, CountsCodec>("uploads"),
                   json::Field<Fs>{"enabled", read_enabled, json::FormCodec<kFirstSyncEnabledForm>::write});

}  // namespace

std::string_view import_mode_name(ImportMode m) { return kModeNames[static_cast<std::size_t>(m)]; }
std::string_view disposition_name(Disposition d) { return kDispositionNames[static_cast<std::size_t>(d)]; }
std::string_view not_applied_reason_name(NotAppliedReason r) { return kNotAppliedNames[static_cast<std::size_t>(r)]; }

json::Value import_preview_json(const ImportPreview& p) { return json::Value::parse(kImportPreviewForm.text(p)); }

Result<ImportPreview, std::string> read_import_preview(const json::Value& v) { return kImportPreviewForm.read(v); }

Result<Pending, std::string> Pending::from_json(const json::Value& v) { return kPendingImportForm.read(v); }

void Pending::write(json::Writer& w) const { kPendingImportForm.write(w, *this); }

json::Value first_sync_preview_json(const FirstSyncPreview& p) { return json::Value::parse(kFirstSyncForm.text(p)); }

namespace record_codecs {

Result<Uuid, std::string> read_id(const json::Value& v) {
  auto id = v.is_string() ? Uuid::parse(v.get_ref<const std::string&>()) : std::nullopt;
  if (!id) return Failure("not a UUID");
  return *id;
}

Result<Category, std::string> read_category(const json::Value& v) {
  auto category = v.is_string() ? category_from_name(v.get_ref<const std::string&>()) : std::nullopt;
  if (!category) return Failure("not a category");
  return *category;
}

Result<SettingKey, std::string> read_setting_key(const json::Value& v) {
  auto key = v.is_string() ? setting_key_from_name(v.get_ref<const std::string&>()) : std::nullopt;
  if (!key) return Failure("not a setting key");
  return *key;
}

}  // namespace record_codecs
}  // namespace quorin::api::account_sync
