#include "sync_engine/image.h"

#include <algorithm>
#include <array>

#include "account_sync/account_state.h"

namespace quorin::api::sync_engine {
namespace {

using json::ObjectReader;
using Failure = std::unexpected<std::string>;

constexpr std::array<std::string_view, 9> kSettingKeyNames = {
    "ui_language", "input_language", "output_language", "transcription_model", "dictation_mode",
    "cleanup",     "delivery",       "theme",           "polish_instructions"};

Result<void, std::string> done(const ObjectReader& r) { return r.finish(); }

template <std::size_t N>
ReadResult<std::size_t> name_index(const json::Value& v, const std::array<std::string_view, N>& names,
                                   std::string_view what) {
  if (v.is_string()) {
    auto pos = std::find(names.begin(), names.end(), v.get_ref<const std::string&>());
    if (pos != names.end()) return static_cast<std::size_t>(pos - names.begin());
  }
  return Failure("not a " + std::string(what));
}

ReadResult<Uuid> uuid_text(const json::Value& v) {
  auto id = v.is_string() ? Uuid::parse(v.get_ref<const std::string&>()) : std::nullopt;
  if (!id) return Failure("not a UUID");
  return *id;
}

// The image's own reader of the super profile's part: any instructions, a strict formatting.
ReadResult<SuperPolish> read_super_polish(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "super_polish", {"instructions", "formatting"}, true);
  SuperPolish p;
  p.instructions = r.string("instructions");
  const json::Value& f = r.any("formatting");
  TRY(done(r));
  auto fr = ObjectReader(f, "formatting",
                         {"rewrite", "layout", "lists", "remove_fillers", "self_corrections", "spoken_punctuation"});
  p.formatting.rewrite = fr.string("rewrite");
  std::string layout = fr.string("layout");
  p.formatting.lists = fr.boolean("lists");
  p.formatting.remove_fillers = fr.boolean("remove_fillers");
  p.formatting.self_corrections = fr.boolean("self_corrections");
  p.formatting.spoken_punctuation = fr.boolean("spoken_punctuation");
  TRY(done(fr));
  if (p.formatting.rewrite != "light" && p.formatting.rewrite != "polished" && p.formatting.rewrite != "concise")
    return Failure("unknown rewrite");
  if (layout != "single_line" && layout != "automatic") return Failure("unknown layout");
  p.formatting.single_line = layout == "single_line";
  return p;
}

ReadResult<Modes> read_modes(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "modes", {"active", "profiles", "super_polish"}, true);
  Modes m;
  m.active = r.string("active");
  const json::Value& profiles = r.any("profiles");
  const json::Value* polish = r.optional_any("super_polish");
  TRY(done(r));
  if (!profiles.is_array()) return Failure("profiles is not a list");
  for (const auto& p : profiles) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
      return Failure("a profile is not a pair of texts");
    m.profiles.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  }
  if (polish) m.super_polish = TRY(read_super_polish(*polish));
  return m;
}

void write_modes(json::Writer& w, const Modes& m) {
  w.begin_object().member("active", m.active).key("profiles").begin_array();
  for (const auto& [id, kind] : m.profiles) w.begin_array().value(id).value(kind).end_array();
  w.end_array().key("super_polish");
  if (m.super_polish)
    w.json(account_sync::setting_value_json(account_sync::SettingValue(*m.super_polish)));
  else
    w.null();
  w.end_object();
}

ReadResult<Theme> read_theme(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "theme", {"id", "kind"}, true);
  Theme t{r.string("id"), r.string("kind")};
  TRY(done(r));
  return t;
}

ReadResult<Shadow> read_shadow(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "shadow", {"value", "reason", "local"}, true);
  Shadow s;
  s.value = r.any("value");
  const json::Value& reason = r.any("reason");
  if (const json::Value* local = r.optional_any("local")) s.local = *local;
  TRY(done(r));
  s.reason = static_cast<Reason>(TRY(name_index(reason, kReasonNames, "reason")));
  return s;
}

ReadResult<ShadowMap> read_shadow_map(const json::Value& v) {
  if (!v.is_object()) return Failure("shadow is not an object");
  ShadowMap map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto key = TRY(name_index(json::Value(it.key()), kSettingKeyNames, "setting key"));
    map[static_cast<SettingKey>(key)] = TRY(read_shadow(it.value()));
  }
  return map;
}

void write_shadow_map(json::Writer& w, const ShadowMap& map) {
  w.begin_object();
  for (const auto& [key, s] : map) {
    w.key(account_sync::setting_key_name(key)).begin_object().key("value").json(s.value);
    w.member("reason", reason_name(s.reason)).key("local");
    if (s.local)
      w.json(*s.local);
    else
      w.null();
    w.end_object();
  }
  w.end_object();
}

ReadResult<Origins> read_origins(const json::Value& v) {
  if (!v.is_object()) return Failure("origins is not an object");
  Origins map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto key = Uuid::parse(it.key());
    if (!key) return Failure("an origin key is not a UUID");
    map[*key] = TRY(uuid_text(it.value()));
  }
  return map;
}

void write_origins(json::Writer& w, const Origins& map) {
  w.begin_object();
  for (const auto& [id, device] : map) w.member(id.str(), device.str());
  w.end_object();
}

void write_local(json::Writer& w, const Local& l) {
  w.begin_object().key("settings");
  l.settings.write(w);
  w.key("vocabulary");
  l.vocabulary.write(w);
  w.key("modes");
  if (l.modes)
    write_modes(w, *l.modes);
  else
    w.null();
  w.end_object();
}

void write_image(json::Writer& w, const Image& i) {
  w.begin_object().key("local");
  write_local(w, i.local);
  w.key("theme");
  write_theme(w, i.theme);
  w.key("shadow");
  write_shadow_map(w, i.shadow);
  w.key("origins");
  write_origins(w, i.origins);
  w.end_object();
}

ReadResult<Outcome> read_outcome(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "outcome", {"outcome", "reason"});
  const json::Value& kind = r.any("outcome");
  const json::Value* reason = r.optional_any("reason");
  TRY(done(r));
  Outcome o{static_cast<Outcome::Kind>(TRY(name_index(kind, kOutcomeNames, "outcome")))};
  bool with_reason = o.kind == Outcome::Kind::preserved || o.kind == Outcome::Kind::partial;
  if (with_reason != (reason != nullptr)) return Failure("an outcome's reason does not fit it");
  if (reason) o.reason = static_cast<Reason>(TRY(name_index(*reason, kReasonNames, "reason")));
  return o;
}

ReadResult<AppliedReceipt> read_applied_receipt(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "receipt",
                                 {"state", "import_id", "local_revision", "rollback_snapshot_id", "outcomes", "theme"});
  std::string state = r.string("state");
  const json::Value& import_id = r.any("import_id");
  AppliedReceipt a;
  a.local_revision = r.u64("local_revision");
  const json::Value& snapshot_id = r.any("rollback_snapshot_id");
  const json::Value* outcomes = r.get("outcomes");
  const json::Value* theme = r.optional_any("theme");
  TRY(done(r));
  if (state != "applied") return Failure("a stored receipt is not an applied one");
  a.import_id = TRY(uuid_text(import_id));
  a.rollback_snapshot_id = TRY(uuid_text(snapshot_id));
  if (outcomes) {
    if (!outcomes->is_object()) return Failure("outcomes is not an object");
    for (auto it = outcomes->begin(); it != outcomes->end(); ++it) {
      auto key = TRY(name_index(json::Value(it.key()), kSettingKeyNames, "setting key"));
      a.outcomes[static_cast<SettingKey>(key)] = TRY(read_outcome(it.value()));
    }
  }
  if (theme) a.theme = TRY(read_theme(*theme));
  return a;
}

ReadResult<Snapshot> read_snapshot(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "snapshot", {"id", "import_id", "revision", "touched", "before"});
  const json::Value& id = r.any("id");
  const json::Value& import_id = r.any("import_id");
  Snapshot s;
  s.revision = r.u64("revision");
  const json::Value& touched = r.any("touched");
  const json::Value& before = r.any("before");
  TRY(done(r));
  s.id = TRY(uuid_text(id));
  s.import_id = TRY(uuid_text(import_id));
  if (!touched.is_array()) return Failure("touched is not a list");
  for (const auto& c : touched) {
    auto category = c.is_string() ? account_sync::category_from_name(c.get_ref<const std::string&>()) : std::nullopt;
    if (!category) return Failure("not a category");
    s.touched.insert(*category);
  }
  s.before = TRY(read_image(before));
  return s;
}

void write_snapshot(json::Writer& w, const Snapshot& s) {
  w.begin_object().member("id", s.id.str()).member("import_id", s.import_id.str()).member("revision", s.revision);
  w.key("touched").begin_array();
  for (auto c : s.touched) w.value(account_sync::category_name(c));
  w.end_array().key("before");
  write_image(w, s.before);
  w.end_object();
}

ReadResult<json::Value> parse_whole(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return Failure(v.error());
  return std::move(*v);
}

}  // namespace

LocalSyncState LocalSyncState::fresh() {
  LocalSyncState s;
  s.device_id = Uuid::generate_v4();
  return s;
}

json::Value local_json(const Local& local) {
  json::Writer w;
  write_local(w, local);
  return json::Value::parse(w.str());
}

ReadResult<Local> read_local(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "local", {"settings", "vocabulary", "modes"}, true);
  const json::Value& settings = r.any("settings");
  const json::Value& vocabulary = r.any("vocabulary");
  const json::Value* modes = r.optional_any("modes");
  TRY(done(r));
  Local l{TRY(Settings::from_json(settings)), TRY(VocabularyDocument::from_json(vocabulary)), std::nullopt};
  if (modes) l.modes = TRY(read_modes(*modes));
  return l;
}

json::Value image_json(const Image& image) {
  json::Writer w;
  write_image(w, image);
  return json::Value::parse(w.str());
}

ReadResult<Image> read_image(const json::Value& v) {
  auto r = ObjectReader::lenient(v, "image", {"local", "theme", "shadow", "origins"}, true);
  const json::Value& local = r.any("local");
  const json::Value* theme = r.optional_any("theme");
  const json::Value& shadow = r.any("shadow");
  const json::Value& origins = r.any("origins");
  TRY(done(r));
  Image i{TRY(read_local(local)), std::nullopt, TRY(read_shadow_map(shadow)), TRY(read_origins(origins))};
  if (theme) i.theme = TRY(read_theme(*theme));
  return i;
}

std::string to_json_text(const ImportJournal& journal) {
  json::Writer w;
  w.begin_object().member("id", journal.id.str()).key("before");
  write_image(w, journal.before);
  w.end_object();
  return w.take();
}

ReadResult<ImportJournal> read_import_journal(std::string_view text) {
  auto v = TRY(parse_whole(text));
  auto r = ObjectReader::lenient(v, "journal", {"id", "before"}, true);
  const json::Value& id = r.any("id");
  const json::Value& before = r.any("before");
  TRY(done(r));
  return ImportJournal{TRY(uuid_text(id)), TRY(read_image(before))};
}

std::string to_json_text(const LocalSyncState& s) {
  json::Writer w;
  w.begin_object().member("version", s.version).member("device_id", s.device_id.str());
  w.member("local_revision", s.local_revision).member("digest", s.digest).key("origins");
  write_origins(w, s.origins);
  w.key("shadow");
  write_shadow_map(w, s.shadow);
  w.key("theme");
  write_theme(w, s.theme);
  w.key("preview");
  if (s.preview)
    write_pending(w, *s.preview);
  else
    w.null();
  w.key("snapshot");
  if (s.snapshot)
    write_snapshot(w, *s.snapshot);
  else
    w.null();
  w.key("receipts").begin_array();
  for (const auto& r : s.receipts) {
    w.begin_object().member("key", r.key.str()).key("receipt");
    write_applied_receipt(w, r.receipt);
    w.end_object();
  }
  w.end_array().key("committed");
  if (s.committed)
    w.value(s.committed->str());
  else
    w.null();
  w.end_object();
  return w.take();
}

ReadResult<LocalSyncState> read_local_sync_state_text(std::string_view text) {
  auto v = TRY(parse_whole(text));
  auto r = ObjectReader::lenient(v, "local sync state",
                                 {"version", "device_id", "local_revision", "digest", "origins", "shadow", "theme",
                                  "preview", "snapshot", "receipts", "committed"});
  LocalSyncState s;
  s.version = static_cast<std::uint32_t>(r.u64("version", UINT32_MAX));
  const json::Value& device = r.any("device_id");
  s.local_revision = r.u64("local_revision");
  s.digest = r.string("digest");
  const json::Value* origins = r.optional_any("origins");
  const json::Value* shadow = r.optional_any("shadow");
  const json::Value* theme = r.optional_any("theme");
  const json::Value* preview = r.optional_any("preview");
  const json::Value* snapshot = r.optional_any("snapshot");
  const json::Value* receipts = r.optional_any("receipts");
  const json::Value* committed = r.optional_any("committed");
  TRY(done(r));
  if (!v.is_object()) return Failure("not an object");
  s.device_id = TRY(uuid_text(device));
  if (origins) s.origins = TRY(read_origins(*origins));
  if (shadow) s.shadow = TRY(read_shadow_map(*shadow));
  if (theme) s.theme = TRY(read_theme(*theme));
  if (preview) s.preview = TRY(read_pending(*preview));
  if (snapshot) s.snapshot = TRY(read_snapshot(*snapshot));
  if (receipts) {
    if (!receipts->is_array()) return Failure("receipts is not a list");
    for (const auto& stored : *receipts) {
      auto rr = ObjectReader::lenient(stored, "stored receipt", {"key", "receipt"});
      const json::Value& key = rr.any("key");
      const json::Value& receipt = rr.any("receipt");
      TRY(done(rr));
      s.receipts.push_back({TRY(uuid_text(key)), TRY(read_applied_receipt(receipt))});
    }
  }
  if (committed) s.committed = TRY(uuid_text(*committed));
  return s;
}

}  // namespace quorin::api::sync_engine
