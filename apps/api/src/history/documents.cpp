#include "history/documents.h"

#include <algorithm>
#include <array>
#include <span>

#include "account_sync/wire.h"
#include "lib/record.h"

namespace quorin::api::history {
namespace {

using namespace account_sync::record_codecs;

std::optional<Uuid> uuid_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return Uuid::parse(v.get_ref<const std::string&>());
}

using NullableText = json::Nullable<json::Codec<std::string>>;

struct IdSetCodec {
  static HistoryIdSet read(json::ObjectReader& r, std::string_view key) { return {UuidSetCodec::read(r, key), {}}; }
  static void write(json::Writer& w, std::string_view key, const HistoryIdSet& set) {
    UuidSetCodec::write(w, key, set.ids);
  }
};

struct RecordMapCodec {
  static HistoryRecordMap read(json::ObjectReader& r, std::string_view key) {
    return record_map_of(RecordsByIdCodec::read(r, key));
  }
  static void write(json::Writer& w, std::string_view key, const HistoryRecordMap& map) {
    RecordsByIdCodec::write(w, key, map.records);
  }
};

struct OutboxCodec {
  static HistoryOutbox read(json::ObjectReader& r, std::string_view key) {
    const auto& v = r.any(key);
    if (!r.ok()) return {};
    auto outbox = read_outbox_list(v);
    if (!outbox) r.fail(std::move(outbox).error());
    return std::move(outbox).value_or(HistoryOutbox{});
  }
  static void write(json::Writer& w, std::string_view key, const HistoryOutbox& outbox) {
    w.key(key).begin_array();
    for (const auto& item : outbox.queue) w.json(item);
    w.end_array();
  }
};

constexpr auto kMeta = static_cast<std::uint8_t>(FieldKind::meta);

// A member kept one row per element: its key and its store group from the field's one name.
template <auto M, class C>
constexpr auto entry_field(const EntryField& f) {
  return json::field<M, C>(f.name, static_cast<std::uint8_t>(f.kind));
}

using S = HistorySyncState;
constexpr auto kStateForm = json::form<S>(
    "history state", {.lenient = true, .allow_array = true, .min_positional = 0, .defaults = true},
    json::field<&S::epoch>("epoch"), json::field<&S::generation>("generation"),
    json::field<&S::enrollment, NullableUuid>("enrollment"), json::field<&S::joined>("joined"),
    json::field<&S::trust, NullableText>("trust"),
    entry_field<&S::excluded_attempts, IdSetCodec>(entry::excluded_attempts),
    entry_field<&S::eligible, IdSetCodec>(entry::eligible), entry_field<&S::rows, RecordMapCodec>(entry::rows),
    entry_field<&S::outbox, OutboxCodec>(entry::outbox), entry_field<&S::hidden, IdSetCodec>(entry::hidden),
    json::field<&S::preview, json::Nullable<json::Codec<HistoryPreview>>>("preview"),
    json::field<&S::last_success_ms, NullableCount>("last_success_ms"), json::field<&S::error, NullableError>("error"),
    json::field<&S::poll_cursor, NullableUuid>("poll_cursor"), json::field<&S::catalog_cursor>("catalog_cursor"),
    entry_field<&S::parked, OutboxCodec>(entry::parked));

using C = HistoryCatalog;
constexpr auto kCatalogForm = json::form<C>(
    "history catalog", {.lenient = true, .allow_array = true, .min_positional = 0, .defaults = true},
    json::field<&C::device, UuidCodec>("device"), entry_field<&C::records, RecordMapCodec>(entry::records),
    entry_field<&C::skipped, IdSetCodec>(entry::skipped));

// The fields a store keeps one row per element, in the form's order.
template <const auto& form>
constexpr std::size_t entry_count() {
  return static_cast<std::size_t>(std::ranges::count_if(form.fields, [](const auto& f) { return f.group != kMeta; }));
}
template <const auto& form>
constexpr std::array<EntryField, entry_count<form>()> entry_fields() {
  std::array<EntryField, entry_count<form>()> out{};
  std::size_t n = 0;
  for (const auto& f : form.fields)
    if (f.group != kMeta) out[n++] = {f.key, static_cast<FieldKind>(f.group)};
  return out;
}
constexpr auto kStateEntries = entry_fields<kStateForm>();
constexpr auto kCatalogEntries = entry_fields<kCatalogForm>();

std::optional<Uuid> original_of(const json::Value& record) {
  const json::Value* data = account_sync::json_lookup(record, "content");
  data = data ? account_sync::json_lookup(*data, "data") : nullptr;
  const json::Value* original = data ? account_sync::json_lookup(*data, "original_record_id") : nullptr;
  return original ? uuid_text(*original) : std::nullopt;
}

std::optional<std::string> text_member(const json::Value& v, std::string_view name) {
  const json::Value* m = account_sync::json_lookup(v, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::vector<EntryChange> id_set_changes(const HistoryIdSet& set) {
  std::vector<EntryChange> out;
  for (const auto& id : set.touched)
    out.push_back({id.str(), set.ids.contains(id) ? std::optional<json::Value>(true) : std::nullopt});
  return out;
}

std::vector<EntryChange> record_map_changes(const HistoryRecordMap& map) {
  std::vector<EntryChange> out;
  for (const auto& id : map.touched) {
    auto it = map.records.find(id);
    out.push_back({id.str(), it != map.records.end() ? std::optional(it->second) : std::nullopt});
  }
  return out;
}

std::vector<EntryChange> outbox_changes(const HistoryOutbox& outbox) {
  std::vector<std::pair<std::uint64_t, EntryChange>> ordered;
  for (const auto& [key, change] : outbox.changes) ordered.push_back({change.first, {key, change.second}});
  std::ranges::stable_sort(ordered, {}, [](const auto& c) { return c.first; });
  std::vector<EntryChange> out;
  for (auto& [order, change] : ordered) out.push_back(std::move(change));
  return out;
}

}  // namespace

const std::span<const EntryField> kCatalogFields = kCatalogEntries;
const std::span<const EntryField> kKeptFields = std::span(kCatalogEntries).first(1);  // the records alone
const std::span<const EntryField> kStateFields = kStateEntries;

HistoryRecordMap record_map_of(std::map<Uuid, json::Value> records) {
  HistoryRecordMap map;
  for (auto& [id, record] : records) {
    if (auto original = original_of(record)) map.families[*original].insert(id);
  }
  map.records = std::move(records);
  return map;
}

Result<HistoryOutbox, std::string> read_outbox_list(const json::Value& v) {
  if (!v.is_array()) return std::unexpected("outbox is not an array");
  HistoryOutbox outbox;
  for (const auto& item : v) {
    if (auto record_id = text_member(item, "record_id")) outbox.record_ids.insert(*record_id);
    outbox.queue.push_back(item);
  }
  return outbox;
}

bool readable_entry(const EntryField& field, std::string_view key, const json::Value& value) {
  switch (field.kind) {
    case FieldKind::map:
      return Uuid::parse(key) && account_sync::read_synced_record(value).has_value();
    case FieldKind::list:
      return account_sync::read_record_envelope(value).has_value();
    case FieldKind::ids:
      return Uuid::parse(key) && value == true;
    case FieldKind::meta:
      break;
  }
  return false;
}

Result<HistorySyncState, std::string> read_history_state(const json::Value& v) { return kStateForm.read(v); }

Result<HistoryCatalog, std::string> read_history_catalog(const json::Value& v) { return kCatalogForm.read(v); }

Result<HistorySyncState, std::string> read_history_state_text(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  return read_history_state(*parsed);
}

std::string history_state_meta_json(const HistorySyncState& s) {
  json::Writer w;
  kStateForm.write_group(w, s, kMeta);
  return w.take();
}

std::string catalog_meta_json(const HistoryCatalog& c) {
  json::Writer w;
  kCatalogForm.write_group(w, c, kMeta);
  return w.take();
}

FieldChanges history_state_changes(const HistorySyncState& s) {
  return {{entry::rows.name, record_map_changes(s.rows)},
          {entry::outbox.name, outbox_changes(s.outbox)},
          {entry::excluded_attempts.name, id_set_changes(s.excluded_attempts)},
          {entry::eligible.name, id_set_changes(s.eligible)},
          {entry::hidden.name, id_set_changes(s.hidden)},
          {entry::parked.name, outbox_changes(s.parked)}};
}

FieldChanges catalog_changes(const HistoryCatalog& c) {
  return {{entry::records.name, record_map_changes(c.records)}, {entry::skipped.name, id_set_changes(c.skipped)}};
}

FieldChanges kept_changes(const HistoryRecordMap& kept) { return {{entry::records.name, record_map_changes(kept)}}; }

void clear_changes(HistoryRecordMap& map) { map.touched.clear(); }

void clear_changes(HistorySyncState& s) {
  for (auto* set : {&s.excluded_attempts, &s.eligible, &s.hidden}) set->touched.clear();
  s.rows.touched.clear();
  s.outbox.changes.clear();
  s.parked.changes.clear();
}

void clear_changes(HistoryCatalog& c) {
  c.records.touched.clear();
  c.skipped.touched.clear();
}

void insert_record(HistoryRecordMap& map, const Uuid& id, json::Value record) {
  auto it = map.records.find(id);
  if (it != map.records.end() && it->second == record) return;
  remove_record(map, id);
  if (auto original = original_of(record)) map.families[*original].insert(id);
  map.touched.insert(id);
  map.records.emplace(id, std::move(record));
}

void remove_record(HistoryRecordMap& map, const Uuid& id) {
  auto it = map.records.find(id);
  if (it == map.records.end()) return;
  if (auto original = original_of(it->second)) {
    auto family = map.families.find(*original);
    if (family != map.families.end()) family->second.erase(id);
  }
  map.records.erase(it);
  map.touched.insert(id);
}

void retain_records(HistoryRecordMap& map, const std::set<Uuid>& keep) {
  remove_records_where(
      map, [&](const Uuid& id, const json::Value&) { return keep.contains(id) ? std::nullopt : std::optional(id); });
}

void remove_records_where(HistoryRecordMap& map,
                          const std::function<std::optional<Uuid>(const Uuid&, const json::Value&)>& test) {
  std::vector<Uuid> doomed;
  for (const auto& [id, record] : map.records)
    if (auto hit = test(id, record)) doomed.push_back(*hit);
  for (const auto& id : doomed) remove_record(map, id);
}

std::vector<Uuid> family_members(const HistoryRecordMap& map, const Uuid& original) {
  auto it = map.families.find(original);
  if (it == map.families.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void clear_record_map(HistoryRecordMap& map) {
  for (const auto& [id, record] : map.records) map.touched.insert(id);
  map.records.clear();
  map.families.clear();
}

void insert_id(HistoryIdSet& set, const Uuid& id) {
  if (set.ids.insert(id).second) set.touched.insert(id);
}

void extend_id_set(HistoryIdSet& set) {
  set.touched.insert(set.ids.begin(), set.ids.end());
  set.ids.clear();
}

void push_outbox(HistoryOutbox& outbox, json::Value operation) {
  auto record_id = text_member(operation, "record_id");
  auto operation_id = text_member(operation, "operation_id");
  if (!record_id || !operation_id) return;  // every caller builds both; nothing half-queued
  ++outbox.counter;
  outbox.record_ids.insert(*record_id);
  outbox.changes[*operation_id] = {outbox.counter, operation};
  outbox.queue.push_back(std::move(operation));
}

void pop_outbox(HistoryOutbox& outbox) {
  if (outbox.queue.empty()) return;
  json::Value front = std::move(outbox.queue.front());
  outbox.queue.pop_front();
  ++outbox.counter;
  if (auto record_id = text_member(front, "record_id")) outbox.record_ids.erase(*record_id);
  if (auto operation_id = text_member(front, "operation_id"))
    outbox.changes[*operation_id] = {outbox.counter, std::nullopt};
}

void park_front(HistoryOutbox& from, HistoryOutbox& to) {
  if (from.queue.empty()) return;
  json::Value front = from.queue.front();
  pop_outbox(from);
  push_outbox(to, std::move(front));
}

bool record_id_is(const json::Value& value, const Uuid& id) { return text_member(value, "record_id") == id.str(); }

std::uint64_t read_generation(const json::Value& transcripts_switch) {
  const json::Value* g = account_sync::json_lookup(transcripts_switch, "generation");
  if (!g || !g->is_number_integer() || (!g->is_number_unsigned() && g->get<std::int64_t>() < 0)) return 1;
  return g->get<std::uint64_t>();
}

std::set<Uuid> outbox_record_ids(const HistoryOutbox& outbox) {
  std::set<Uuid> ids;
  for (const auto& item : outbox.queue) {
    const json::Value* id = account_sync::json_lookup(item, "record_id");
    if (!id || !id->is_string() || !is_canonical_uuid(id->get_ref<const std::string&>())) continue;
    ids.insert(*Uuid::parse(id->get_ref<const std::string&>()));
  }
  return ids;
}

std::vector<Uuid> records_for_attempts(const HistoryRecordMap& records, const std::set<Uuid>& attempts) {
  std::vector<Uuid> out;
  for (const auto& [id, record] : records.records) {
    const json::Value* data = account_sync::json_lookup(record, "content");
    data = data ? account_sync::json_lookup(*data, "data") : nullptr;
    const json::Value* attempt = data ? account_sync::json_lookup(*data, "attempt_id") : nullptr;
    auto attempt_id = attempt ? uuid_text(*attempt) : std::nullopt;
    if (attempt_id && attempts.contains(*attempt_id)) out.push_back(id);
  }
  return out;
}

bool history_enrollment_current(const HistorySyncState& state, const account_sync::AccountDocument& account) {
  if (!account.active || account.account_epoch != state.epoch) return false;
  const json::Value& t = account.consent.transcripts;
  if (read_generation(t) != state.generation) return false;
  const json::Value* enabled = account_sync::json_lookup(t, "enabled");
  if (!enabled || !enabled->is_boolean() || !enabled->get<bool>()) return false;
  const json::Value* history = account_sync::json_lookup(t, "history");
  const json::Value* enrollment = history ? account_sync::json_lookup(*history, "enrollment_id") : nullptr;
  if (enrollment && enrollment->is_string())
    return state.enrollment && enrollment->get_ref<const std::string&>() == state.enrollment->str();
  return !state.enrollment;
}

std::filesystem::path portable_state_path(const std::filesystem::path& folder) { return folder / "portable.json"; }
std::filesystem::path journal_path(const std::filesystem::path& folder) { return folder / "journal.json"; }

bool entry_is_live(const json::Value& record) {
  const json::Value* content = account_sync::json_lookup(record, "content");
  return !(text_member(record, "category") == "transcripts" && content && text_member(*content, "state") == "live");
}

std::optional<account_sync::CategoryRecord> read_category_entry(const json::Value& record) {
  auto category = text_member(record, "category");
  std::optional<account_sync::Category> expected;
  if (category == "settings") expected = account_sync::Category::settings;
  if (category == "dictionary") expected = account_sync::Category::dictionary;
  if (!expected) return std::nullopt;
  auto read = account_sync::read_category_record(record, *expected);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace quorin::api::history
