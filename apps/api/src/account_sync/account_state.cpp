#include "account_sync/account_state.h"

#include <algorithm>
#include <array>

#include "account_sync/wire.h"

namespace quorin::api::account_sync {
namespace {

constexpr std::array<std::string_view, 7> kRemoteErrorNames = {
    "offline", "busy", "permission_denied", "reauth_required", "superseded", "invalid_response", "storage_failed"};

using Reader = json::ObjectReader;
using Failure = std::unexpected<std::string>;

std::optional<Uuid> uuid_of(std::string_view text) { return Uuid::parse(text); }

Result<Category, std::string> category_text(const json::Value& v) {
  auto c = v.is_string() ? category_from_name(v.get_ref<const std::string&>()) : std::nullopt;
  if (!c) return Failure("not a category");
  return *c;
}

Result<Toggle, std::string> read_state_toggle(const json::Value& v) {
  auto r = Reader::lenient(v, "toggle", {"enabled", "generation"});
  Toggle t{r.boolean("enabled"), r.u64("generation")};
  if (auto done = r.finish(); !done) return Failure(done.error());
  return t;
}

Result<Consent, std::string> read_state_consent(const json::Value& v) {
  auto r = Reader::lenient(v, "consent", {"binding", "revision", "settings", "dictionary", "transcripts"});
  Consent c;
  const json::Value& binding = r.any("binding");
  c.revision = r.u64("revision");
  const json::Value& settings = r.any("settings");
  const json::Value& dictionary = r.any("dictionary");
  c.transcripts = r.any("transcripts");
  if (auto done = r.finish(); !done) return Failure(done.error());
  auto b = Reader::lenient(binding, "binding", {"uid", "account_epoch"});
  c.binding = {b.string("uid"), b.u64("account_epoch")};
  if (auto done = b.finish(); !done) return Failure(done.error());
  c.settings = TRY(read_state_toggle(settings));
  c.dictionary = TRY(read_state_toggle(dictionary));
  return c;
}

Result<ConflictState, std::string> read_conflict(const json::Value& v) {
  auto r = Reader::lenient(v, "conflict", {"id", "category", "remote", "local"});
  auto id = uuid_of(r.string("id"));
  const json::Value& category = r.any("category");
  ConflictState c;
  if (const json::Value* remote = r.optional_any("remote")) c.remote = *remote;
  if (const json::Value* local = r.optional_any("local")) c.local = *local;
  if (auto done = r.finish(); !done) return Failure(done.error());
  if (!id) return Failure("conflict id is not a UUID");
  c.id = *id;
  c.category = TRY(category_text(category));
  return c;
}

Result<SyncNotice, std::string> read_notice(const json::Value& v) {
  auto r = Reader::lenient(v, "notice", {"kind", "category"});
  std::string kind = r.string("kind");
  const json::Value* category = r.optional_any("category");
  if (auto done = r.finish(); !done) return Failure(done.error());
  if (kind == "account_reset") {
    if (category) return Failure("an account reset names no category");
    return AccountReset{};
  }
  if (kind != "category_stopped" || !category) return Failure("unknown notice");
  return CategoryStopped{TRY(category_text(*category))};
}

Result<PendingCloud, std::string> read_pending(const json::Value& v) {
  auto r = Reader::lenient(v, "pending", {"import_id", "account_epoch", "records"});
  auto id = uuid_of(r.string("import_id"));
  PendingCloud p;
  p.account_epoch = r.u64("account_epoch");
  const json::Value& records = r.any("records");
  if (auto done = r.finish(); !done) return Failure(done.error());
  if (!id) return Failure("import_id is not a UUID");
  if (!records.is_array()) return Failure("records is not an array");
  p.import_id = *id;
  p.records.assign(records.begin(), records.end());
  return p;
}

template <class T, class F>
Result<std::vector<T>, std::string> read_list(const json::Value& v, F read) {
  if (!v.is_array()) return Failure("not an array");
  std::vector<T> out;
  for (const auto& e : v) out.push_back(TRY(read(e)));
  return out;
}

void write_toggle(json::Writer& w, const Toggle& t) {
  w.begin_object().member("enabled", t.enabled).member("generation", t.generation).end_object();
}

void write_notice(json::Writer& w, const SyncNotice& n) {
  w.begin_object();
  if (const auto* stopped = std::get_if<CategoryStopped>(&n))
    w.member("kind", "category_stopped").member("category", category_name(stopped->category));
  else
    w.member("kind", "account_reset");
  w.end_object();
}

template <class T>
void nullable(json::Writer& w, std::string_view key, const std::optional<T>& v) {
  w.key(key);
  if (v)
    w.value(*v);
  else
    w.null();
}

void optional_json(json::Writer& w, std::string_view key, const std::optional<json::Value>& v) {
  w.key(key);
  if (v)
    w.json(*v);
  else
    w.null();
}

// A content's display value: a setting shows its value, anything else itself.
json::Value display_value(const json::Value& content) {
  if (content.is_object() && content.contains("kind") && content["kind"] == "setting")
    return content.contains("value") ? content["value"] : json::Value(nullptr);
  return content;
}

}  // namespace

std::string_view remote_error_name(RemoteError e) { return kRemoteErrorNames[static_cast<std::size_t>(e)]; }

std::optional<RemoteError> remote_error_from_name(std::string_view text) {
  auto it = std::ranges::find(kRemoteErrorNames, text);
  if (it == kRemoteErrorNames.end()) return std::nullopt;
  return static_cast<RemoteError>(it - kRemoteErrorNames.begin());
}

std::optional<Category> category_from_name(std::string_view text) {
  auto read = read_category_name(text);
  if (!read) return std::nullopt;
  return *read;
}

AccountState AccountState::fresh(std::string project_id, std::string uid) {
  AccountState s;
  s.project_id = std::move(project_id);
  s.uid = std::move(uid);
  return s;
}

Result<AccountState, std::string> read_account_state(const json::Value& v) {
  auto r =
      Reader::lenient(v, "account state",
                      {"version", "project_id", "uid", "account_epoch", "consent", "joined", "paused", "signed_out",
                       "known", "outbox", "conflicts", "last_success_ms", "last_error", "notices", "pending"});
  AccountState s;
  s.version = static_cast<std::uint32_t>(r.u64("version", UINT32_MAX));
  s.project_id = r.string("project_id");
  s.uid = r.string("uid");
  s.account_epoch = r.optional_u64("account_epoch");
  const json::Value* consent = r.optional_any("consent");
  const json::Value& joined = r.any("joined");
  s.paused = r.boolean("paused");
  s.signed_out = r.boolean("signed_out");
  const json::Value& known = r.any("known");
  const json::Value& outbox = r.any("outbox");
  const json::Value& conflicts = r.any("conflicts");
  s.last_success_ms = r.optional_u64("last_success_ms");
  auto last_error = r.optional_string("last_error");
  const json::Value& notices = r.any("notices");
  const json::Value* pending = r.optional_any("pending");
  if (auto done = r.finish(); !done) return Failure(done.error());

  if (consent) s.consent = TRY(read_state_consent(*consent));
  if (!joined.is_object()) return Failure("joined is not an object");
  for (auto it = joined.begin(); it != joined.end(); ++it) {
    auto category = category_from_name(it.key());
    auto generation = json::as_u64(it.value());
    if (!category || !generation) return Failure("joined holds something other than category generations");
    s.joined[*category] = *generation;
  }
  if (!known.is_object()) return Failure("known is not an object");
  for (auto it = known.begin(); it != known.end(); ++it) {
    auto id = uuid_of(it.key());
    if (!id) return Failure("known names a record by something other than a UUID");
    s.known[*id] = it.value();
  }
  if (!outbox.is_array()) return Failure("outbox is not an array");
  s.outbox.assign(outbox.begin(), outbox.end());
  s.conflicts = TRY(read_list<ConflictState>(conflicts, read_conflict));
  if (last_error) {
    s.last_error = remote_error_from_name(*last_error);
    if (!s.last_error) return Failure("last_error is not a failure code");
  }
  s.notices = TRY(read_list<SyncNotice>(notices, read_notice));
  if (pending) s.pending = TRY(read_pending(*pending));
  return s;
}

Result<AccountState, std::string> read_account_state_text(std::string_view text) {
  constexpr std::string_view kMaps[] = {"joined", "known"};
  auto parsed = json::parse_strict_maps(text, kMaps);
  if (!parsed) return Failure(parsed.error());
  return read_account_state(*parsed);
}

std::string account_state_json(const AccountState& s) {
  json::Writer w;
  w.begin_object().member("version", s.version).member("project_id", s.project_id).member("uid", s.uid);
  nullable(w, "account_epoch", s.account_epoch);
  w.key("consent");
  if (s.consent) {
    const Consent& c = *s.consent;
    w.begin_object().key("binding").begin_object().member("uid", c.binding.uid);
    w.member("account_epoch", c.binding.account_epoch).end_object().member("revision", c.revision).key("settings");
    write_toggle(w, c.settings);
    w.key("dictionary");
    write_toggle(w, c.dictionary);
    w.key("transcripts").json(c.transcripts).end_object();
  } else {
    w.null();
  }
  w.key("joined").begin_object();
  for (const auto& [category, generation] : s.joined) w.member(category_name(category), generation);
  w.end_object().member("paused", s.paused).member("signed_out", s.signed_out).key("known").begin_object();
  for (const auto& [id, record] : s.known) w.key(id.str()).json(record);
  w.end_object().key("outbox").begin_array();
  for (const auto& e : s.outbox) w.json(e);
  w.end_array().key("conflicts").begin_array();
  for (const auto& c : s.conflicts) {
    w.begin_object().member("id", c.id.str()).member("category", category_name(c.category));
    optional_json(w, "remote", c.remote);
    optional_json(w, "local", c.local);
    w.end_object();
  }
  w.end_array();
  nullable(w, "last_success_ms", s.last_success_ms);
  nullable(w, "last_error", s.last_error ? std::optional(remote_error_name(*s.last_error)) : std::nullopt);
  w.key("notices").begin_array();
  for (const auto& n : s.notices) write_notice(w, n);
  w.end_array().key("pending");
  if (s.pending) {
    w.begin_object().member("import_id", s.pending->import_id.str());
    w.member("account_epoch", s.pending->account_epoch).key("records").begin_array();
    for (const auto& record : s.pending->records) w.json(record);
    w.end_array().end_object();
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

void add_notice(AccountState& state, const SyncNotice& notice) {
  if (std::ranges::find(state.notices, notice) == state.notices.end()) state.notices.push_back(notice);
}

json::Value sync_status_json(const AccountState& s) {
  json::Value status = json::Value::object();
  status["joined"] = json::Value::array();
  for (const auto& [category, generation] : s.joined) status["joined"].push_back(category_name(category));
  status["paused"] = s.paused;
  status["consent"] =
      s.consent ? json::Value{{"settings", s.consent->settings.enabled}, {"dictionary", s.consent->dictionary.enabled}}
                : json::Value(nullptr);
  status["pending"] = s.outbox.size();
  status["conflicts"] = json::Value::array();
  for (const auto& c : s.conflicts) {
    json::Value view = {{"id", c.id.str()}, {"category", category_name(c.category)}, {"key", nullptr}};
    if (auto key = setting_key_for_id(c.id)) view["key"] = setting_key_name(*key);
    view["local"] = c.local ? display_value(*c.local) : json::Value(nullptr);
    view["remote"] = nullptr;
    if (c.remote) {
      auto record = read_synced_record(*c.remote);
      if (record && record->content) view["remote"] = display_value(entry_content_json(*record->content));
    }
    status["conflicts"].push_back(std::move(view));
  }
  status["last_success_ms"] = s.last_success_ms ? json::Value(*s.last_success_ms) : json::Value(nullptr);
  status["last_error"] = s.last_error ? json::Value(remote_error_name(*s.last_error)) : json::Value(nullptr);
  status["notices"] = json::Value::array();
  for (const auto& n : s.notices) {
    json::Writer w;
    write_notice(w, n);
    status["notices"].push_back(json::Value::parse(w.str()));
  }
  return status;
}

}  // namespace quorin::api::account_sync
