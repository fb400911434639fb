#include "account_sync/import_preview.h"

#include <algorithm>
#include <array>
#include <span>

#include "account_sync/account_state.h"

namespace quorin::api::account_sync {
namespace {

using json::ObjectReader;
using Failure = std::unexpected<std::string>;

constexpr std::array<std::string_view, 2> kModeNames = {"merge", "replace_selected"};
constexpr std::array<std::string_view, 2> kDispositionNames = {"restore_once", "restore_and_sync"};
constexpr std::array<std::string_view, 5> kNotAppliedNames = {"invalid", "unsupported_version", "conflict",
                                                              "stale_preview", "storage_failed"};

template <std::size_t N>
Result<std::size_t, std::string> index_of(const json::Value& v, std::span<const std::string_view, N> names) {
  if (v.is_string()) {
    auto pos = std::find(names.begin(), names.end(), v.get_ref<const std::string&>());
    if (pos != names.end()) return static_cast<std::size_t>(pos - names.begin());
  }
  return Failure("an unknown name");
}

Result<Uuid, std::string> id_of(const json::Value& v) {
  auto id = v.is_string() ? Uuid::parse(v.get_ref<const std::string&>()) : std::nullopt;
  if (!id) return Failure("not a UUID");
  return *id;
}

Result<std::vector<Uuid>, std::string> uuid_list(const json::Value& v) {
  if (!v.is_array()) return Failure("not a list");
  std::vector<Uuid> ids;
  for (const auto& item : v) ids.push_back(TRY(id_of(item)));
  return ids;
}

Result<std::uint64_t, std::string> count_of(const json::Value& v) {
  auto n = json::as_u64(v);
  if (!n) return Failure("not a count");
  return *n;
}

void write_ids(json::Writer& w, std::string_view key, const std::vector<Uuid>& ids) {
  w.key(key).begin_array();
  for (const auto& id : ids) w.value(id.str());
  w.end_array();
}

void write_views(json::Writer& w, std::string_view key, const std::vector<EntryView>& views) {
  w.key(key).begin_array();
  for (const auto& v : views) w.begin_object().member("id", v.id.str()).key("entry").json(v.entry).end_object();
  w.end_array();
}

Result<std::vector<EntryView>, std::string> read_views(const json::Value& v) {
  if (!v.is_array()) return Failure("not a list");
  std::vector<EntryView> views;
  for (const auto& item : v) {
    auto r = ObjectReader::lenient(item, "entry view", {"id", "entry"});
    const json::Value& id = r.any("id");
    const json::Value& entry = r.any("entry");
    TRY(r.finish());
    views.push_back({TRY(id_of(id)), entry});
  }
  return views;
}

Result<SettingChange, std::string> read_setting_change(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "setting change", {"id", "key", "current", "incoming", "outcome"});
  const json::Value& id = r.any("id");
  const json::Value& key = r.any("key");
  const json::Value* current = r.optional_any("current");
  const json::Value& incoming = r.any("incoming");
  const json::Value& outcome = r.any("outcome");
  TRY(r.finish());
  SettingChange c{TRY(id_of(id)), SettingKey::ui_language, std::nullopt, incoming, outcome};
  auto k = key.is_string() ? account_sync::setting_key_from_name(key.get_ref<const std::string&>()) : std::nullopt;
  if (!k) return Failure("not a setting key");
  c.key = *k;
  if (current) c.current = *current;
  return c;
}

Result<DictionaryPreview, std::string> read_dictionary_preview(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "dictionary preview",
                                 {"added", "unchanged", "conflicts", "removed", "overlapping", "reordered"});
  const json::Value& added = r.any("added");
  const json::Value& unchanged = r.any("unchanged");
  const json::Value& conflicts = r.any("conflicts");
  const json::Value& removed = r.any("removed");
  const json::Value& overlapping = r.any("overlapping");
  DictionaryPreview d;
  d.reordered = r.boolean("reordered");
  TRY(r.finish());
  d.added = TRY(read_views(added));
  d.unchanged = TRY(count_of(unchanged));
  if (!conflicts.is_array()) return Failure("conflicts is not a list");
  for (const auto& item : conflicts) {
    auto cr = ObjectReader::lenient(item, "entry conflict", {"id", "local", "incoming"});
    const json::Value& id = cr.any("id");
    const json::Value& local = cr.any("local");
    const json::Value& incoming = cr.any("incoming");
    TRY(cr.finish());
    d.conflicts.push_back({TRY(id_of(id)), local, incoming});
  }
  d.removed = TRY(read_views(removed));
  d.overlapping = TRY(count_of(overlapping));
  return d;
}

Result<ImportSource, std::string> read_source(const json::Value& v) {
  const json::Value* kind = account_sync::json_lookup(v, "kind");
  if (!kind || !kind->is_string()) return Failure("a source without its kind");
  if (*kind == "file") {
    auto r = ObjectReader::lenient(v, "source", {"kind"});
    TRY(r.finish());
    return ImportSource{};
  }
  if (*kind != "cloud") return Failure("an unknown source");
  auto r = ObjectReader::lenient(v, "source", {"kind", "uid", "account_epoch"});
  ImportSource::Cloud cloud{r.string("uid"), r.u64("account_epoch")};
  TRY(r.finish());
  return ImportSource{std::move(cloud)};
}

}  // namespace

std::string_view import_mode_name(ImportMode m) { return kModeNames[static_cast<std::size_t>(m)]; }
std::string_view disposition_name(Disposition d) { return kDispositionNames[static_cast<std::size_t>(d)]; }
std::string_view not_applied_reason_name(NotAppliedReason r) { return kNotAppliedNames[static_cast<std::size_t>(r)]; }

void write_import_preview(json::Writer& w, const ImportPreview& p) {
  w.begin_object().member("import_id", p.import_id.str()).member("export_id", p.export_id.str());
  w.member("mode", import_mode_name(p.mode)).key("categories").begin_array();
  for (auto c : p.categories) w.value(account_sync::category_name(c));
  w.end_array().member("disposition", disposition_name(p.disposition));
  w.member("expected_local_revision", p.expected_local_revision).key("settings").begin_array();
  for (const auto& s : p.settings) {
    w.begin_object().member("id", s.id.str()).member("key", account_sync::setting_key_name(s.key)).key("current");
    if (s.current)
      w.json(*s.current);
    else
      w.null();
    w.key("incoming").json(s.incoming).key("outcome").json(s.outcome).end_object();
  }
  w.end_array().key("dictionary").begin_object();
  write_views(w, "added", p.dictionary.added);
  w.member("unchanged", p.dictionary.unchanged).key("conflicts").begin_array();
  for (const auto& c : p.dictionary.conflicts)
    w.begin_object().member("id", c.id.str()).key("local").json(c.local).key("incoming").json(c.incoming).end_object();
  w.end_array();
  write_views(w, "removed", p.dictionary.removed);
  w.member("overlapping", p.dictionary.overlapping).member("reordered", p.dictionary.reordered).end_object();
  write_ids(w, "apply_ids", p.apply_ids);
  write_ids(w, "preserve_ids", p.preserve_ids);
  write_ids(w, "conflict_ids", p.conflict_ids);
  w.end_object();
}

json::Value import_preview_json(const ImportPreview& p) {
  json::Writer w;
  write_import_preview(w, p);
  return json::Value::parse(w.str());
}

Result<ImportPreview, std::string> read_import_preview(const json::Value& v) {
  auto r =
      ObjectReader::lenient(v, "import preview",
                            {"import_id", "export_id", "mode", "categories", "disposition", "expected_local_revision",
                             "settings", "dictionary", "apply_ids", "preserve_ids", "conflict_ids"});
  const json::Value& import_id = r.any("import_id");
  const json::Value& export_id = r.any("export_id");
  const json::Value& mode = r.any("mode");
  const json::Value& categories = r.any("categories");
  const json::Value& disposition = r.any("disposition");
  const json::Value& revision = r.any("expected_local_revision");
  const json::Value& settings = r.any("settings");
  const json::Value& dictionary = r.any("dictionary");
  const json::Value& apply_ids = r.any("apply_ids");
  const json::Value& preserve_ids = r.any("preserve_ids");
  const json::Value& conflict_ids = r.any("conflict_ids");
  TRY(r.finish());
  ImportPreview p;
  p.import_id = TRY(id_of(import_id));
  p.export_id = TRY(id_of(export_id));
  p.mode = static_cast<ImportMode>(TRY(index_of(mode, std::span(kModeNames))));
  if (!categories.is_array()) return Failure("categories is not a list");
  for (const auto& c : categories) {
    auto category = c.is_string() ? account_sync::category_from_name(c.get_ref<const std::string&>()) : std::nullopt;
    if (!category) return Failure("not a category");
    p.categories.push_back(*category);
  }
  p.disposition = static_cast<Disposition>(TRY(index_of(disposition, std::span(kDispositionNames))));
  p.expected_local_revision = TRY(count_of(revision));
  if (!settings.is_array()) return Failure("settings is not a list");
  for (const auto& s : settings) p.settings.push_back(TRY(read_setting_change(s)));
  p.dictionary = TRY(read_dictionary_preview(dictionary));
  p.apply_ids = TRY(uuid_list(apply_ids));
  p.preserve_ids = TRY(uuid_list(preserve_ids));
  p.conflict_ids = TRY(uuid_list(conflict_ids));
  return p;
}

void write_pending(json::Writer& w, const Pending& p) {
  w.begin_object().key("view");
  write_import_preview(w, p.view);
  w.key("source").begin_object();
  if (p.source.cloud)
    w.member("kind", "cloud").member("uid", p.source.cloud->uid).member("account_epoch", p.source.cloud->account_epoch);
  else
    w.member("kind", "file");
  w.end_object().key("records").begin_array();
  for (const auto& record : p.records) w.json(record);
  w.end_array().end_object();
}

Result<Pending, std::string> read_pending(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "pending import", {"view", "source", "records"});
  const json::Value& view = r.any("view");
  const json::Value& source = r.any("source");
  const json::Value& records = r.any("records");
  TRY(r.finish());
  if (!records.is_array()) return Failure("records is not a list");
  return Pending{TRY(read_import_preview(view)), TRY(read_source(source)),
                 std::vector<json::Value>(records.begin(), records.end())};
}

json::Value not_applied_json(const Uuid& import_id, NotAppliedReason reason) {
  return {{"state", "not_applied"}, {"import_id", import_id.str()}, {"reason", not_applied_reason_name(reason)}};
}

json::Value first_sync_preview_json(const FirstSyncPreview& p) {
  auto counts = [](const std::map<Category, std::uint64_t>& by_category) {
    json::Value o = json::Value::object();
    for (const auto& [c, n] : by_category) o[std::string(category_name(c))] = n;
    return o;
  };
  return json::Value{{"preview", import_preview_json(p.preview)},
                     {"cloud", counts(p.cloud)},
                     {"uploads", counts(p.uploads)},
                     {"enabled", {{"settings", p.settings_enabled}, {"dictionary", p.dictionary_enabled}}}};
}

}  // namespace quorin::api::account_sync
