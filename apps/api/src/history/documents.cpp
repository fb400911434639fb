#include "history/documents.h"

#include <algorithm>
#include <limits>
#include <span>

#include "account_sync/wire.h"

namespace quorin::api::history {
namespace {

using account_sync::remote_error_from_name;
using account_sync::remote_error_name;

constexpr std::string_view kStateMembers[] = {
    "epoch",  "generation", "enrollment", "joined",          "trust", "excluded_attempts", "eligible",       "rows",
    "outbox", "hidden",     "preview",    "last_success_ms", "error", "poll_cursor",       "catalog_cursor", "parked"};
constexpr std::string_view kPreviewMembers[] = {"id",       "mode",  "local_records", "trust",
                                                "attempts", "epoch", "revision"};
constexpr std::string_view kCatalogMembers[] = {"device", "records", "skipped"};

std::optional<Uuid> uuid_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return Uuid::parse(v.get_ref<const std::string&>());
}

// The members of one record, by position, from its object or positional array form. Each getter
// keeps the first failure; a missing member gives the default (or fails where it is required).
class Members {
 public:
  Members(const json::Value& v, std::span<const std::string_view> names, bool all_required)
      : names_(names), slots_(names.size(), nullptr), required_(all_required) {
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto found = std::ranges::find(names, it.key());
        if (found != names.end()) slots_[static_cast<std::size_t>(found - names.begin())] = &it.value();
      }
    } else if (v.is_array()) {
      if (v.size() > names.size() || (all_required && v.size() < names.size()))
        fail("invalid length " + std::to_string(v.size()));
      for (std::size_t i = 0; i < std::min(v.size(), names.size()); ++i) slots_[i] = &v[i];
    } else {
      fail("not an object");
    }
  }

  // Present (null included); a missing required member fails.
  const json::Value* get(std::size_t i) {
    if (!slots_[i] && required_) fail(std::string(names_[i]) + " is missing");
    return slots_[i];
  }
  // Present and not null.
  const json::Value* value(std::size_t i) {
    const json::Value* v = get(i);
    return v && !v->is_null() ? v : nullptr;
  }
  std::uint64_t u64(std::size_t i, std::uint64_t fallback) {
    const json::Value* v = get(i);
    if (!v) return fallback;
    auto n = json::as_u64(*v);
    if (!n) fail(std::string(names_[i]) + " is not an unsigned integer");
    return n.value_or(fallback);
  }
  std::optional<std::uint64_t> optional_u64(std::size_t i) {
    const json::Value* v = value(i);
    if (!v) return std::nullopt;
    auto n = json::as_u64(*v);
    if (!n) fail(std::string(names_[i]) + " is not an unsigned integer");
    return n;
  }
  std::int64_t i64(std::size_t i) {
    const json::Value* v = get(i);
    if (!v) return 0;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
      return static_cast<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    fail(std::string(names_[i]) + " is not a 64-bit integer");
    return 0;
  }
  bool boolean(std::size_t i) {
    const json::Value* v = get(i);
    if (!v) return false;
    if (!v->is_boolean()) fail(std::string(names_[i]) + " is not a boolean");
    return v->is_boolean() && v->get<bool>();
  }
  std::string text(std::size_t i) {
    const json::Value* v = get(i);
    if (!v) return {};
    if (!v->is_string()) fail(std::string(names_[i]) + " is not a text");
    return v->is_string() ? v->get<std::string>() : std::string();
  }
  std::optional<std::string> optional_text(std::size_t i) {
    const json::Value* v = value(i);
    if (!v) return std::nullopt;
    return text(i);
  }
  Uuid uuid(std::size_t i) {
    const json::Value* v = get(i);
    if (!v) return {};
    auto id = uuid_text(*v);
    if (!id) fail(std::string(names_[i]) + " is not a UUID");
    return id.value_or(Uuid{});
  }
  std::optional<Uuid> optional_uuid(std::size_t i) {
    if (!value(i)) return std::nullopt;
    return uuid(i);
  }
  std::set<Uuid> uuid_set(std::size_t i) {
    std::set<Uuid> ids;
    const json::Value* v = get(i);
    if (!v) return ids;
    if (!v->is_array()) {
      fail(std::string(names_[i]) + " is not an array");
      return ids;
    }
    for (const auto& e : *v) {
      auto id = uuid_text(e);
      if (!id) {
        fail(std::string(names_[i]) + " holds something other than a UUID");
        break;
      }
      ids.insert(*id);
    }
    return ids;
  }

  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  template <class T>
  Result<T, std::string> finish(T value) {
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  std::span<const std::string_view> names_;
  std::vector<const json::Value*> slots_;
  bool required_;
  std::optional<std::string> error_;
};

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

Result<HistoryRecordMap, std::string> read_record_map(const json::Value* v, std::string_view name) {
  if (!v) return HistoryRecordMap{};
  if (!v->is_object()) return std::unexpected(std::string(name) + " is not an object");
  std::map<Uuid, json::Value> records;
  for (auto it = v->begin(); it != v->end(); ++it) {
    auto id = Uuid::parse(it.key());
    if (!id) return std::unexpected(std::string(name) + " names a record by something other than a UUID");
    records[*id] = it.value();
  }
  return record_map_of(std::move(records));
}

void write_uuid_array(json::Writer& w, const std::set<Uuid>& ids) {
  w.begin_array();
  for (const auto& id : ids) w.value(id.str());
  w.end_array();
}

void write_preview(json::Writer& w, const HistoryPreview& p) {
  w.begin_object()
      .member("id", p.id.str())
      .member("mode", history_mode_name(p.mode))
      .member("local_records", p.local_records)
      .member("trust", p.trust)
      .key("attempts");
  write_uuid_array(w, p.attempts);
  w.member("epoch", p.epoch).member("revision", p.revision).end_object();
}

template <class T>
void nullable(json::Writer& w, std::string_view name, const std::optional<T>& v) {
  w.key(name);
  if (v)
    w.value(*v);
  else
    w.null();
}

std::optional<std::string_view> error_text(const std::optional<RemoteError>& e) {
  return e ? std::optional(remote_error_name(*e)) : std::nullopt;
}

std::optional<std::string> id_text(const std::optional<Uuid>& id) {
  return id ? std::optional(id->str()) : std::nullopt;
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

std::string_view history_mode_name(HistoryMode mode) {
  return mode == HistoryMode::include_existing ? "include_existing" : "future_only";
}

Result<HistoryMode, std::string> history_mode_from_name(std::string_view text) {
  if (text == "future_only") return HistoryMode::future_only;
  if (text == "include_existing") return HistoryMode::include_existing;
  return std::unexpected("unknown history mode, expected future_only or include_existing");
}

HistoryRecordMap record_map_of(std::map<Uuid, json::Value> records) {
  HistoryRecordMap map;
  for (auto& [id, record] : records) {
    if (auto original = original_of(record)) map.families[*original].insert(id);
  }
  map.records = std::move(records);
  return map;
}

Result<HistoryPreview, std::string> read_history_preview(const json::Value& v) {
  Members m(v, kPreviewMembers, true);
  HistoryPreview p;
  p.id = m.uuid(0);
  if (const json::Value* mode = m.get(1)) {
    auto read = mode->is_string() ? history_mode_from_name(mode->get_ref<const std::string&>())
                                  : Result<HistoryMode, std::string>(std::unexpected("mode is not a text"));
    if (!read) m.fail(read.error());
    p.mode = read.value_or(HistoryMode::future_only);
  }
  p.local_records = m.u64(2, 0);
  p.trust = m.text(3);
  p.attempts = m.uuid_set(4);
  p.epoch = m.u64(5, 1);
  p.revision = m.u64(6, 1);
  return m.finish(std::move(p));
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

Result<HistorySyncState, std::string> read_history_state(const json::Value& v) {
  Members m(v, kStateMembers, false);
  HistorySyncState s;
  s.epoch = m.u64(0, 0);
  s.generation = m.u64(1, 0);
  s.enrollment = m.optional_uuid(2);
  s.joined = m.boolean(3);
  s.trust = m.optional_text(4);
  s.excluded_attempts.ids = m.uuid_set(5);
  s.eligible.ids = m.uuid_set(6);
  auto rows = read_record_map(m.get(7), "rows");
  if (rows)
    s.rows = std::move(*rows);
  else
    m.fail(rows.error());
  if (const json::Value* outbox = m.get(8)) {
    auto read = read_outbox_list(*outbox);
    if (read)
      s.outbox = std::move(*read);
    else
      m.fail(read.error());
  }
  s.hidden.ids = m.uuid_set(9);
  if (const json::Value* preview = m.value(10)) {
    auto read = read_history_preview(*preview);
    if (read)
      s.preview = std::move(*read);
    else
      m.fail("preview: " + read.error());
  }
  s.last_success_ms = m.optional_u64(11);
  if (const json::Value* error = m.value(12)) {
    auto code = error->is_string() ? remote_error_from_name(error->get_ref<const std::string&>()) : std::nullopt;
    if (!code) m.fail("error is not a failure code");
    s.error = code;
  }
  s.poll_cursor = m.optional_uuid(13);
  s.catalog_cursor = m.i64(14);
  if (const json::Value* parked = m.get(15)) {
    auto read = read_outbox_list(*parked);
    if (read)
      s.parked = std::move(*read);
    else
      m.fail(read.error());
  }
  return m.finish(std::move(s));
}

Result<HistoryCatalog, std::string> read_history_catalog(const json::Value& v) {
  Members m(v, kCatalogMembers, false);
  HistoryCatalog c;
  c.device = m.uuid(0);
  auto records = read_record_map(m.get(1), "records");
  if (records)
    c.records = std::move(*records);
  else
    m.fail(records.error());
  c.skipped.ids = m.uuid_set(2);
  return m.finish(std::move(c));
}

Result<HistorySyncState, std::string> read_history_state_text(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  return read_history_state(*parsed);
}

json::Value history_preview_json(const HistoryPreview& preview) {
  json::Writer w;
  write_preview(w, preview);
  return json::Value::parse(w.str());
}

std::string history_state_meta_json(const HistorySyncState& s) {
  json::Writer w;
  w.begin_object().member("epoch", s.epoch).member("generation", s.generation);
  nullable(w, "enrollment", id_text(s.enrollment));
  w.member("joined", s.joined);
  nullable(w, "trust", s.trust);
  w.key("preview");
  if (s.preview)
    write_preview(w, *s.preview);
  else
    w.null();
  nullable(w, "last_success_ms", s.last_success_ms);
  nullable(w, "error", error_text(s.error));
  nullable(w, "poll_cursor", id_text(s.poll_cursor));
  w.member("catalog_cursor", s.catalog_cursor).end_object();
  return w.take();
}

std::string catalog_meta_json(const Uuid& device) {
  json::Writer w;
  w.begin_object().member("device", device.str()).end_object();
  return w.take();
}

FieldChanges history_state_changes(const HistorySyncState& s) {
  return {{"rows", record_map_changes(s.rows)},
          {"outbox", outbox_changes(s.outbox)},
          {"excluded_attempts", id_set_changes(s.excluded_attempts)},
          {"eligible", id_set_changes(s.eligible)},
          {"hidden", id_set_changes(s.hidden)},
          {"parked", outbox_changes(s.parked)}};
}

FieldChanges catalog_changes(const HistoryCatalog& c) {
  return {{"records", record_map_changes(c.records)}, {"skipped", id_set_changes(c.skipped)}};
}

FieldChanges kept_changes(const HistoryRecordMap& kept) { return {{"records", record_map_changes(kept)}}; }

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

std::string history_status_json(const HistoryStatus& s) {
  json::Writer w;
  w.begin_object().member("joined", s.joined).member("pending", s.pending).member("copies", s.copies);
  nullable(w, "last_success_ms", s.last_success_ms);
  nullable(w, "error", error_text(s.error));
  w.member("not_synced", s.not_synced).member("parked", s.parked).member("set_aside", s.set_aside).end_object();
  return w.take();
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
