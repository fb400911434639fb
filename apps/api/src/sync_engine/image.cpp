#include "sync_engine/image.h"

#include <set>

#include "account_sync/history_records.h"

namespace quorin::api::sync_engine {
namespace {

using account_sync::Formatting;
using account_sync::record_codecs::BySettingKey;
using account_sync::record_codecs::CategoryItem;
using account_sync::record_codecs::IdItem;
using account_sync::record_codecs::UuidCodec;
using Failure = std::unexpected<std::string>;
using AnyValue = json::Codec<json::Value>;

ReadResult<std::string> read_rewrite(const json::Value& v) {
  if (v.is_string() && (v == "light" || v == "polished" || v == "concise")) return v.get<std::string>();
  return Failure("unknown rewrite");
}
const std::string& rewrite_text(const std::string& rewrite) { return rewrite; }

ReadResult<bool> read_layout(const json::Value& v) {
  if (v == "single_line" || v == "automatic") return v == "single_line";
  return Failure("unknown layout");
}
std::string_view layout_name(bool single_line) { return single_line ? "single_line" : "automatic"; }

// Written as the setting's JSON value is, members by name.
constexpr auto kFormattingForm = json::form<Formatting>(
    "formatting", {.by_name = true},
    json::field<&Formatting::rewrite, json::ValueCodec<std::string, read_rewrite, rewrite_text>>("rewrite"),
    json::field<&Formatting::single_line, json::ValueCodec<bool, read_layout, layout_name>>("layout"),
    json::field<&Formatting::lists>("lists"), json::field<&Formatting::remove_fillers>("remove_fillers"),
    json::field<&Formatting::self_corrections>("self_corrections"),
    json::field<&Formatting::spoken_punctuation>("spoken_punctuation"));

// The image's own form of the super profile's part: any instructions, a strict formatting.
constexpr auto kSuperPolishForm =
    json::form<SuperPolish>("super_polish", {.lenient = true, .allow_array = true, .by_name = true},
                            json::field<&SuperPolish::instructions>("instructions"),
                            json::field<&SuperPolish::formatting, json::FormCodec<kFormattingForm>>("formatting"));

// [id, kind].
struct ProfileItem {
  using type = std::pair<std::string, std::string>;
  static ReadResult<type> read(const json::Value& p) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
      return Failure("a profile is not a pair of texts");
    return type{p[0].get<std::string>(), p[1].get<std::string>()};
  }
  static void write(json::Writer& w, const type& p) { w.begin_array().value(p.first).value(p.second).end_array(); }
};

constexpr auto kModesForm = json::form<Modes>(
    "modes", {.lenient = true, .allow_array = true}, json::field<&Modes::active>("active"),
    json::field<&Modes::profiles, json::ListCodec<ProfileItem>>("profiles"),
    json::field<&Modes::super_polish, json::Nullable<json::FormCodec<kSuperPolishForm>>>("super_polish"));

constexpr auto kLocalForm =
    json::form<Local>("local", {.lenient = true, .allow_array = true}, json::field<&Local::settings>("settings"),
                      json::field<&Local::vocabulary>("vocabulary"),
                      json::field<&Local::modes, json::Nullable<json::FormCodec<kModesForm>>>("modes"));

constexpr auto kShadowForm =
    json::form<Shadow>("shadow", {.lenient = true, .allow_array = true}, json::field<&Shadow::value>("value"),
                       json::field<&Shadow::reason, json::NameCodec<Reason, kReasonNames>>("reason"),
                       json::field<&Shadow::local, json::Nullable<AnyValue>>("local"));

using ShadowCodec = BySettingKey<json::FormItem<kShadowForm>>;
// Record ids to their origin devices.
using OriginsCodec = json::MapCodec<Uuid, Uuid::parse, &Uuid::str, IdItem>;
using ThemeCodec = json::Nullable<json::Codec<Theme>>;

constexpr auto kImageForm = json::form<Image>(
    "image", {.lenient = true, .allow_array = true}, json::field<&Image::local, json::FormCodec<kLocalForm>>("local"),
    json::field<&Image::theme, ThemeCodec>("theme"), json::field<&Image::shadow, ShadowCodec>("shadow"),
    json::field<&Image::origins, OriginsCodec>("origins"));

constexpr auto kSnapshotForm = json::form<Snapshot>(
    "snapshot", {.lenient = true}, json::field<&Snapshot::id, UuidCodec>("id"),
    json::field<&Snapshot::import_id, UuidCodec>("import_id"), json::field<&Snapshot::revision>("revision"),
    json::field<&Snapshot::touched, json::ListCodec<CategoryItem, std::set<Category>>>("touched"),
    json::field<&Snapshot::before, json::FormCodec<kImageForm>>("before"));

constexpr auto kJournalForm = json::form<ImportJournal>(
    "journal", {.lenient = true, .allow_array = true}, json::field<&ImportJournal::id, UuidCodec>("id"),
    json::field<&ImportJournal::before, json::FormCodec<kImageForm>>("before"));

constexpr auto kStoredReceiptForm =
    json::form<StoredReceipt>("stored receipt", {.lenient = true}, json::field<&StoredReceipt::key, UuidCodec>("key"),
                              json::field<&StoredReceipt::receipt>("receipt"));

// The maps and the list may be absent or null.
using St = LocalSyncState;
constexpr auto kStateForm = json::form<St>(
    "local sync state", {.lenient = true}, json::field<&St::version>("version"),
    json::field<&St::device_id, UuidCodec>("device_id"), json::field<&St::local_revision>("local_revision"),
    json::field<&St::digest>("digest"), json::field<&St::origins, json::Defaulted<OriginsCodec, true>>("origins"),
    json::field<&St::shadow, json::Defaulted<ShadowCodec, true>>("shadow"),
    json::field<&St::theme, ThemeCodec>("theme"),
    json::field<&St::preview, json::Nullable<json::Codec<Pending>>>("preview"),
    json::field<&St::snapshot, json::Nullable<json::FormCodec<kSnapshotForm>>>("snapshot"),
    json::field<&St::receipts, json::Defaulted<json::ListCodec<json::FormItem<kStoredReceiptForm>>, true>>("receipts"),
    json::field<&St::committed, json::Nullable<UuidCodec>>("committed"));

template <const auto& form>
auto read_text(std::string_view text) -> ReadResult<typename std::remove_cvref_t<decltype(form)>::record> {
  auto v = json::parse_strict(text);
  if (!v) return Failure(v.error());
  return form.read(*v);
}

}  // namespace

LocalSyncState LocalSyncState::fresh() {
  LocalSyncState s;
  s.device_id = Uuid::generate_v4();
  return s;
}

json::Value local_json(const Local& local) { return json::Value::parse(kLocalForm.text(local)); }

ReadResult<Local> read_local(const json::Value& v) { return kLocalForm.read(v); }

json::Value image_json(const Image& image) { return json::Value::parse(kImageForm.text(image)); }

ReadResult<Image> read_image(const json::Value& v) { return kImageForm.read(v); }

std::string to_json_text(const ImportJournal& journal) { return kJournalForm.text(journal); }

ReadResult<ImportJournal> read_import_journal(std::string_view text) { return read_text<kJournalForm>(text); }

std::string to_json_text(const LocalSyncState& state) { return kStateForm.text(state); }

ReadResult<LocalSyncState> read_local_sync_state_text(std::string_view text) { return read_text<kStateForm>(text); }

}  // namespace quorin::api::sync_engine
