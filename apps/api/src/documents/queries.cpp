// The record queries: settings and dictionary records in pages of 500, transcript records in
// pages of 5 with the families that deleted them.
#include "documents/client.h"
#include "documents/values.h"

namespace quorin::api::documents {

using account_sync::json_lookup;

namespace {

json::Value records_query(json::Value filter, std::size_t limit, const std::optional<std::string>& after) {
  json::Value query{
      {"from", json::Value::array({{{"collectionId", "records"}}})},
      {"where", {{"fieldFilter", std::move(filter)}}},
      {"orderBy", json::Value::array({{{"field", {{"fieldPath", "__name__"}}}, {"direction", "ASCENDING"}}})},
      {"limit", limit}};
  if (after) query["startAt"] = {{"values", json::Value::array({{{"referenceValue", *after}}})}, {"before", false}};
  return {{"structuredQuery", std::move(query)}};
}

bool is_derived_live(const SyncedRecord& r) {
  if (r.category != account_sync::Category::transcripts || !r.content) return false;
  const auto* t = std::get_if<account_sync::TranscriptRecord>(&*r.content);
  return t && std::holds_alternative<account_sync::DerivedTranscript>(*t);
}

}  // namespace

std::optional<CloudRecordState> parse_record_document(const json::Value& fields) {
  if (!fields.is_object()) return std::nullopt;
  auto rest = fields;
  const auto* operation = json_lookup(fields, "operation_id");
  const auto* generation = json_lookup(fields, "consent_generation");
  if (!operation || !operation->is_string() || !generation) return std::nullopt;
  auto operation_id = Uuid::parse(operation->get_ref<const std::string&>());
  auto generation_value = json::as_u64(*generation);
  if (!operation_id || !generation_value) return std::nullopt;
  rest.erase("operation_id");
  rest.erase("consent_generation");
  auto record = account_sync::read_synced_record(rest);
  if (!record) return std::nullopt;
  return CloudRecordState{std::move(*record), *operation_id, *generation_value};
}

json::Value record_document_json(const CloudRecordState& document) {
  auto out = account_sync::synced_record_to_json(document.record);
  out["operation_id"] = document.operation_id.str();
  out["consent_generation"] = document.consent_generation;
  return out;
}

account_sync::RemoteResult<std::vector<SyncedRecord>> DocumentClient::query_records() {
  json::Value filter{{"field", {{"fieldPath", "category"}}},
                     {"op", "IN"},
                     {"value", to_firestore_value(json::Value::array({"settings", "dictionary"}))}};
  std::vector<SyncedRecord> out;
  std::optional<std::string> cursor;
  for (;;) {
    auto answer =
        document_request("POST", document_name() + ":runQuery", records_query(filter, kRecordPageSize, cursor));
    if (!answer) return std::unexpected(as_remote(answer.error()));
    if (!answer->is_array()) return out;
    std::size_t counted = 0;
    auto previous = cursor;
    for (const auto& element : *answer) {
      const auto* document = json_lookup(element, "document");
      if (!document) continue;
      const auto* name = json_lookup(*document, "name");
      cursor = name && name->is_string() ? std::optional(name->get<std::string>()) : std::nullopt;
      auto fields = read_document_fields(json_lookup(*document, "fields"));
      ++counted;
      if (const auto* category = json_lookup(fields, "category"); category && *category == "transcripts") continue;
      auto read = parse_record_document(fields);
      if (!read) return std::unexpected(RemoteError::invalid_response);
      out.push_back(std::move(read->record));
    }
    if (counted < kRecordPageSize) return out;
    // A full page must move the cursor forward, or the next query would read it again.
    if (!cursor || (previous && *cursor <= *previous)) return std::unexpected(RemoteError::invalid_response);
  }
}

account_sync::RemoteResult<CloudTranscriptPage> DocumentClient::query_transcripts(const std::optional<Uuid>& after) {
  json::Value filter{
      {"field", {{"fieldPath", "category"}}}, {"op", "EQUAL"}, {"value", {{"stringValue", "transcripts"}}}};
  std::optional<std::string> cursor;
  if (after) cursor = document_name(std::pair{std::string_view("records"), *after});
  auto answer =
      document_request("POST", document_name() + ":runQuery", records_query(filter, kTranscriptPageSize, cursor));
  if (!answer) return std::unexpected(as_remote(answer.error()));
  if (!answer->is_array()) return std::unexpected(RemoteError::invalid_response);
  CloudTranscriptPage page;
  for (const auto& element : *answer) {
    const auto* document = json_lookup(element, "document");
    if (!document) continue;
    auto read = parse_record_document(read_document_fields(json_lookup(*document, "fields")));
    if (!read) return std::unexpected(RemoteError::invalid_response);
    auto record = std::move(read->record);
    if (is_derived_live(record)) {
      const auto& derived =
          std::get<account_sync::DerivedTranscript>(std::get<account_sync::TranscriptRecord>(*record.content));
      auto family = document_request(
          "GET", document_name(std::pair{std::string_view("families"), derived.original_record_id}), std::nullopt);
      if (!family) return std::unexpected(as_remote(family.error()));
      auto fields = read_document_fields(json_lookup(*family, "fields"));
      if (const auto* deleted = json_lookup(fields, "deleted"); deleted && *deleted == true) record.content.reset();
    }
    page.records.push_back(std::move(record));
  }
  if (page.records.size() == kTranscriptPageSize) page.next = page.records.back().id;
  return page;
}

}  // namespace quorin::api::documents
