#include "account_sync/history_records.h"

namespace quorin::api::account_sync {
namespace record_codecs {

namespace {
std::optional<Uuid> uuid_of(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return Uuid::parse(v.get_ref<const std::string&>());
}
}  // namespace

Result<Uuid, std::string> read_uuid(const json::Value& v, std::string_view key) {
  if (auto id = uuid_of(v)) return *id;
  return std::unexpected(std::string(key) + " is not a UUID");
}

Result<std::set<Uuid>, std::string> read_uuid_set(const json::Value& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected(std::string(key) + " is not an array");
  std::set<Uuid> ids;
  for (const auto& e : v) {
    auto id = uuid_of(e);
    if (!id) return std::unexpected(std::string(key) + " holds something other than a UUID");
    ids.insert(*id);
  }
  return ids;
}

void write_uuid_array(json::Writer& w, const std::set<Uuid>& ids) {
  w.begin_array();
  for (const auto& id : ids) w.value(id.str());
  w.end_array();
}

Result<RemoteError, std::string> read_error_code(const json::Value& v) {
  auto code = v.is_string() ? remote_error_from_name(v.get_ref<const std::string&>()) : std::nullopt;
  if (!code) return std::unexpected(std::string("error is not a failure code"));
  return *code;
}

std::set<Uuid> UuidSetCodec::read(json::ObjectReader& r, std::string_view key) {
  const auto& v = r.any(key);
  if (!r.ok()) return {};
  auto ids = read_uuid_set(v, key);
  if (!ids) r.fail(std::move(ids).error());
  return std::move(ids).value_or(std::set<Uuid>{});
}

void UuidSetCodec::write(json::Writer& w, std::string_view key, const std::set<Uuid>& ids) {
  w.key(key);
  write_uuid_array(w, ids);
}

std::map<Uuid, json::Value> RecordsByIdCodec::read(json::ObjectReader& r, std::string_view key) {
  const auto& v = r.any(key);
  std::map<Uuid, json::Value> out;
  if (!r.ok()) return out;
  if (!v.is_object()) {
    r.fail(std::string(key) + " is not an object");
    return out;
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto id = Uuid::parse(it.key());
    if (!id) {
      r.fail(std::string(key) + " names a record by something other than a UUID");
      return {};
    }
    out[*id] = it.value();
  }
  return out;
}

void RecordsByIdCodec::write(json::Writer& w, std::string_view key, const std::map<Uuid, json::Value>& records) {
  w.key(key).begin_object();
  for (const auto& [id, record] : records) w.key(id.str()).json(record);
  w.end_object();
}

}  // namespace record_codecs

namespace {

using namespace record_codecs;

Result<HistoryMode, std::string> read_mode(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(std::string("mode is not a text"));
  return history_mode_from_name(v.get_ref<const std::string&>());
}
using ModeCodec = json::ValueCodec<HistoryMode, read_mode, history_mode_name>;

using Pv = HistoryPreview;
constexpr auto kPreviewForm =
    json::form<Pv>("preview", {.lenient = true, .allow_array = true}, json::field<&Pv::id, UuidCodec>("id"),
                   json::field<&Pv::mode, ModeCodec>("mode"), json::field<&Pv::local_records>("local_records"),
                   json::field<&Pv::trust>("trust"), json::field<&Pv::attempts, UuidSetCodec>("attempts"),
                   json::field<&Pv::epoch>("epoch"), json::field<&Pv::revision>("revision"));

using Hs = HistoryStatus;
constexpr auto kStatusForm = json::form<Hs>(
    "transcript status", {}, json::field<&Hs::joined>("joined"), json::field<&Hs::pending>("pending"),
    json::field<&Hs::copies>("copies"), json::field<&Hs::last_success_ms, NullableCount>("last_success_ms"),
    json::field<&Hs::error, NullableError>("error"), json::field<&Hs::not_synced>("not_synced"),
    json::field<&Hs::parked>("parked"), json::field<&Hs::set_aside>("set_aside"));

}  // namespace

std::string_view history_mode_name(HistoryMode mode) {
  return mode == HistoryMode::include_existing ? "include_existing" : "future_only";
}

Result<HistoryMode, std::string> history_mode_from_name(std::string_view text) {
  if (text == "future_only") return HistoryMode::future_only;
  if (text == "include_existing") return HistoryMode::include_existing;
  return std::unexpected("unknown history mode, expected future_only or include_existing");
}

std::string_view collect_failure_name(const CollectFailure& failure) {
  const auto* code = std::get_if<RemoteError>(&failure);
  return code ? remote_error_name(*code) : "unavailable";
}

Result<HistoryPreview, std::string> HistoryPreview::from_json(const json::Value& v) { return kPreviewForm.read(v); }

void HistoryPreview::write(json::Writer& w) const { kPreviewForm.write(w, *this); }

json::Value history_preview_json(const HistoryPreview& preview) {
  return json::Value::parse(kPreviewForm.text(preview));
}

std::string history_status_json(const HistoryStatus& status) { return kStatusForm.text(status); }

std::string transcript_page_json(const TranscriptPage& page) {
  // "records" before "next", as the page reads them.
  json::Writer w;
  w.begin_object().key("records").begin_array();
  for (const auto& record : page.records) w.json(record);
  w.end_array().key("next");
  page.next ? w.value(page.next->str()) : w.null();
  return w.end_object().take();
}

}  // namespace quorin::api::account_sync
