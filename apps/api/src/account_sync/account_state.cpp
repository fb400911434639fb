#include "account_sync/account_state.h"

#include <algorithm>
#include <array>

#include "account_sync/history_records.h"
#include "account_sync/import_preview.h"
#include "account_sync/wire.h"
#include "lib/record.h"

namespace quorin::api::account_sync {
namespace {

constexpr std::array<std::string_view, 7> kRemoteErrorNames = {
    "offline", "busy", "permission_denied", "reauth_required", "superseded", "invalid_response", "storage_failed"};

using Reader = json::ObjectReader;
using Failure = std::unexpected<std::string>;
using record_codecs::SettingKeyCodec;

Result<Category, std::string> category_text(const json::Value& v) {
  auto c = v.is_string() ? category_from_name(v.get_ref<const std::string&>()) : std::nullopt;
  if (!c) return Failure("not a category");
  return *c;
}

using CategoryCodec = json::ValueCodec<Category, category_text, category_name>;

// A notice as written: its kind, the category a stopped one names, the setting a changed one
// names with its new value.
struct NoticeFields {
  std::string kind;
  std::optional<Category> category;
  std::optional<SettingKey> key;
  std::optional<json::Value> value;
};
constexpr auto kNoticeForm =
    json::form<NoticeFields>("notice", {.lenient = true}, json::field<&NoticeFields::kind>("kind"),
                             json::field<&NoticeFields::category, json::Omitted<CategoryCodec>>("category"),
                             json::field<&NoticeFields::key, json::Omitted<SettingKeyCodec>>("key"),
                             json::field<&NoticeFields::value, json::Omitted<json::Codec<json::Value>>>("value"));

struct NoticeItem {
  using type = SyncNotice;
  static Result<SyncNotice, std::string> read(const json::Value& v) {
    auto fields = TRY(kNoticeForm.read(v));
    if (fields.kind == "account_reset" || fields.kind == "dictionary_changed") {
      if (fields.category) return Failure("this notice names no category");
      if (fields.kind == "dictionary_changed") return DictionaryChanged{};
      return AccountReset{};
    }
    if (fields.kind == "setting_changed") {
      if (!fields.key || !fields.value) return Failure("a setting's notice names the setting and its value");
      return SettingChanged{*fields.key, std::move(*fields.value)};
    }
    if (fields.kind != "category_stopped" || !fields.category) return Failure("unknown notice");
    return CategoryStopped{*fields.category};
  }
  static void write(json::Writer& w, const SyncNotice& n) {
    kNoticeForm.write(w, std::visit(
                             [](const auto& notice) {
                               using N = std::decay_t<decltype(notice)>;
                               NoticeFields f{"account_reset", std::nullopt, std::nullopt, std::nullopt};
                               if constexpr (std::is_same_v<N, CategoryStopped>) {
                                 f.kind = "category_stopped";
                                 f.category = notice.category;
                               } else if constexpr (std::is_same_v<N, SettingChanged>) {
                                 f.kind = "setting_changed";
                                 f.key = notice.key;
                                 f.value = notice.value;
                               } else if constexpr (std::is_same_v<N, DictionaryChanged>) {
                                 f.kind = "dictionary_changed";
                               }
                               return f;
                             },
                             n));
  }
};

using NullableJson = json::Nullable<json::Codec<json::Value>>;
using record_codecs::NullableCount;
using record_codecs::NullableError;
using record_codecs::RecordsByIdCodec;
using record_codecs::UuidCodec;

// Category names to generations.
struct JoinedCodec {
  static std::map<Category, std::uint64_t> read(json::ObjectReader& r, std::string_view key) {
    const auto& v = r.any(key);
    std::map<Category, std::uint64_t> out;
    if (!r.ok()) return out;
    if (!v.is_object()) {
      r.fail("joined is not an object");
      return out;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto category = category_from_name(it.key());
      auto generation = json::as_u64(it.value());
      if (!category || !generation) {
        r.fail("joined holds something other than category generations");
        return {};
      }
      out[*category] = *generation;
    }
    return out;
  }
  static void write(json::Writer& w, std::string_view key, const std::map<Category, std::uint64_t>& joined) {
    w.key(key).begin_object();
    for (const auto& [category, generation] : joined) w.member(category_name(category), generation);
    w.end_object();
  }
};

constexpr auto kToggleForm = json::form<Toggle>("toggle", {.lenient = true}, json::field<&Toggle::enabled>("enabled"),
                                                json::field<&Toggle::generation>("generation"));
constexpr auto kBindingForm = json::form<Binding>("binding", {.lenient = true}, json::field<&Binding::uid>("uid"),
                                                  json::field<&Binding::account_epoch>("account_epoch"));
constexpr auto kConsentForm = json::form<Consent>(
    "consent", {.lenient = true}, json::field<&Consent::binding, json::FormCodec<kBindingForm>>("binding"),
    json::field<&Consent::revision>("revision"),
    json::field<&Consent::settings, json::FormCodec<kToggleForm>>("settings"),
    json::field<&Consent::dictionary, json::FormCodec<kToggleForm>>("dictionary"),
    json::field<&Consent::transcripts>("transcripts"));

constexpr auto kConflictForm =
    json::form<ConflictState>("conflict", {.lenient = true}, json::field<&ConflictState::id, UuidCodec>("id"),
                              json::field<&ConflictState::category, CategoryCodec>("category"),
                              json::field<&ConflictState::remote, NullableJson>("remote"),
                              json::field<&ConflictState::local, NullableJson>("local"));

constexpr auto kPendingForm = json::form<PendingCloud>(
    "pending", {.lenient = true}, json::field<&PendingCloud::import_id, UuidCodec>("import_id"),
    json::field<&PendingCloud::account_epoch>("account_epoch"),
    json::field<&PendingCloud::records, json::JsonListCodec>("records"));

using St = AccountState;
constexpr auto kStateForm =
    json::form<St>("account state", {.lenient = true}, json::field<&St::version>("version"),
                   json::field<&St::project_id>("project_id"), json::field<&St::uid>("uid"),
                   json::field<&St::account_epoch, NullableCount>("account_epoch"),
                   json::field<&St::consent, json::Nullable<json::FormCodec<kConsentForm>>>("consent"),
                   json::field<&St::joined, JoinedCodec>("joined"), json::field<&St::paused>("paused"),
                   json::field<&St::signed_out>("signed_out"), json::field<&St::known, RecordsByIdCodec>("known"),
                   json::field<&St::outbox, json::JsonListCodec>("outbox"),
                   json::field<&St::conflicts, json::ListCodec<json::FormItem<kConflictForm>>>("conflicts"),
                   json::field<&St::last_success_ms, NullableCount>("last_success_ms"),
                   json::field<&St::last_error, NullableError>("last_error"),
                   json::field<&St::notices, json::ListCodec<NoticeItem>>("notices"),
                   json::field<&St::pending, json::Nullable<json::FormCodec<kPendingForm>>>("pending"));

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

Result<AccountState, std::string> read_account_state(const json::Value& v) { return kStateForm.read(v); }

Result<AccountState, std::string> read_account_state_text(std::string_view text) {
  constexpr std::string_view kMaps[] = {"joined", "known"};
  auto parsed = json::parse_strict_maps(text, kMaps);
  if (!parsed) return Failure(parsed.error());
  return read_account_state(*parsed);
}

std::string account_state_json(const AccountState& s) { return kStateForm.text(s); }

void add_notice(AccountState& state, const SyncNotice& notice) {
  if (const auto* changed = std::get_if<SettingChanged>(&notice))
    std::erase_if(state.notices, [&](const SyncNotice& n) {
      const auto* older = std::get_if<SettingChanged>(&n);
      return older && older->key == changed->key;
    });
  if (std::ranges::find(state.notices, notice) == state.notices.end()) state.notices.push_back(notice);
}

SyncStatus sync_status_of(const AccountState& s) {
  SyncStatus status;
  for (const auto& [category, generation] : s.joined) status.joined.push_back(category);
  status.paused = s.paused;
  if (s.consent) status.consent = ConsentView{s.consent->settings.enabled, s.consent->dictionary.enabled};
  status.pending = s.outbox.size();
  for (const auto& c : s.conflicts) {
    ConflictView view{c.id, c.category, setting_key_for_id(c.id), nullptr, nullptr};
    if (c.local) view.local = display_value(*c.local);
    if (c.remote) {
      auto record = read_synced_record(*c.remote);
      if (record && record->content) view.remote = display_value(entry_content_json(*record->content));
    }
    status.conflicts.push_back(std::move(view));
  }
  status.last_success_ms = s.last_success_ms;
  status.last_error = s.last_error;
  status.notices = s.notices;
  return status;
}

json::Value sync_status_json(const SyncStatus& s) {
  json::Value status = json::Value::object();
  status["joined"] = json::Value::array();
  for (auto category : s.joined) status["joined"].push_back(category_name(category));
  status["paused"] = s.paused;
  status["consent"] = s.consent ? json::Value{{"settings", s.consent->settings}, {"dictionary", s.consent->dictionary}}
                                : json::Value(nullptr);
  status["pending"] = s.pending;
  status["conflicts"] = json::Value::array();
  for (const auto& c : s.conflicts)
    status["conflicts"].push_back({{"id", c.id.str()},
                                   {"category", category_name(c.category)},
                                   {"key", c.key ? json::Value(setting_key_name(*c.key)) : json::Value(nullptr)},
                                   {"local", c.local},
                                   {"remote", c.remote}});
  status["last_success_ms"] = s.last_success_ms ? json::Value(*s.last_success_ms) : json::Value(nullptr);
  status["last_error"] = s.last_error ? json::Value(remote_error_name(*s.last_error)) : json::Value(nullptr);
  status["notices"] = json::Value::array();
  for (const auto& n : s.notices) {
    json::Writer w;
    NoticeItem::write(w, n);
    status["notices"].push_back(json::Value::parse(w.str()));
  }
  return status;
}

}  // namespace quorin::api::account_sync
