// Pushing one change: a batched read of everything the change depends on, the plan, and one
// commit whose preconditions fail when any of those documents moved; then, for a deleted
// transcript, the deletion of its family's other members.
#include <map>
#include <set>

#include "documents/client.h"
#include "documents/values.h"

namespace quorin::api::documents {

using account_sync::json_lookup;

namespace {

using account_sync::Category;
using account_sync::CompanionDocuments;
using account_sync::DocumentKey;

struct ReadDocument {
  std::optional<std::string> update_time;  // none: the store reported it missing
  json::Value fields;
};
using ReadMap = std::map<std::string, ReadDocument>;

// The documents the plan looks at beside the account, receipt and record.
std::vector<DocumentKey> lookups(const RecordEnvelope& change) {
  if (!change.content)
    return change.category == Category::transcripts ? std::vector<DocumentKey>{{"families", change.record_id}}
                                                    : std::vector<DocumentKey>{};
  const auto* transcript = std::get_if<account_sync::TranscriptRecord>(&*change.content);
  if (!transcript) return {};
  if (const auto* original = std::get_if<account_sync::OriginalTranscript>(transcript))
    return {{"attempts", original->attempt_id}};
  const auto& derived = std::get<account_sync::DerivedTranscript>(*transcript);
  return {{"families", derived.original_record_id}, {"records", derived.parent_record_id}};
}

json::Value precondition(const ReadDocument& read) {
  if (read.update_time) return {{"updateTime", *read.update_time}};
  return {{"exists", false}};
}

json::Value update(const std::string& name, const json::Value& plain, const ReadMap& reads) {
  json::Value write{{"update", {{"name", name}, {"fields", document_fields(plain)}}}};
  if (auto it = reads.find(name); it != reads.end()) write["currentDocument"] = precondition(it->second);
  return write;
}

// The failure of a cascade request as the push reports it.
RemoteError cascade_error(DocumentFailure f) {
  return f == StoreAnswer::precondition_failed ? RemoteError::permission_denied : as_remote(f);
}

}  // namespace

Result<PushOutcome, DocumentFailure> DocumentClient::commit_push(const RecordEnvelope& change) const {
  const auto account = document_name();
  const auto receipt = document_name(std::pair{std::string_view("receipts"), change.operation_id});
  const auto record = document_name(std::pair{std::string_view("records"), change.record_id});
  std::vector<std::string> names{account, receipt, record};
  const auto keys = lookups(change);
  for (const auto& [collection, id] : keys) names.push_back(document_name(std::pair{std::string_view(collection), id}));

  auto answer = document_request("POST", documents_root() + ":batchGet", json::Value{{"documents", names}});
  if (!answer) return std::unexpected(answer.error());
  ReadMap reads;
  if (answer->is_array()) {
    for (const auto& element : *answer) {
      if (const auto* found = json_lookup(element, "found")) {
        const auto* name = json_lookup(*found, "name");
        const auto* time = json_lookup(*found, "updateTime");
        if (!name || !name->is_string() || !time || !time->is_string())
          return std::unexpected(RemoteError::invalid_response);
        reads[name->get<std::string>()] = {time->get<std::string>(),
                                           read_document_fields(json_lookup(*found, "fields"))};
      } else if (const auto* missing = json_lookup(element, "missing"); missing && missing->is_string()) {
        reads[missing->get<std::string>()] = {std::nullopt, json::Value::object()};
      }
    }
  }
  for (const auto& name : names)
    if (!reads.contains(name)) return std::unexpected(RemoteError::invalid_response);

  std::optional<AccountDocument> account_document;
  if (const auto& read = reads.at(account); read.update_time) {
    account_document = parse_account_document(read.fields);
    if (!account_document) return std::unexpected(RemoteError::invalid_response);
  }
  std::optional<account_sync::Receipt> stored_receipt;
  if (const auto& read = reads.at(receipt); read.update_time) {
    const auto* operation = json_lookup(read.fields, "operation");
    const auto* revision = json_lookup(read.fields, "revision");
    auto revision_value = revision ? json::as_u64(*revision) : std::nullopt;
    if (!operation || !revision_value) return std::unexpected(RemoteError::invalid_response);
    stored_receipt = account_sync::Receipt{*operation, *revision_value};
  }
  std::optional<CloudRecordState> current;
  if (const auto& read = reads.at(record); read.update_time) {
    current = parse_record_document(read.fields);
    if (!current) return std::unexpected(RemoteError::invalid_response);
  }
  CompanionDocuments found;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (const auto& read = reads.at(names[3 + i]); read.update_time) found[keys[i]] = read.fields;

  auto outcome = account_sync::plan_commit(uid_, change, account_document, stored_receipt, current, found);
  const auto* planned = std::get_if<account_sync::Planned>(&outcome);
  if (!planned) return outcome;

  auto writes = json::Value::array();
  std::set<std::string> written{record, receipt};
  writes.push_back(update(record, record_document_json(planned->state), reads));
  writes.push_back(update(receipt, {{"operation", planned->envelope}, {"revision", planned->revision}}, reads));
  for (const auto& [key, plain] : planned->writes) {
    auto name = document_name(std::pair{std::string_view(key.first), key.second});
    writes.push_back(update(name, plain, reads));
    written.insert(name);
  }
  // Everything read but not written must still be as read, the account document above all.
  for (const auto& [name, read] : reads)
    if (!written.contains(name)) writes.push_back({{"verify", name}, {"currentDocument", precondition(read)}});
  auto done = commit(std::move(writes));
  if (!done) return std::unexpected(done.error());
  return outcome;
}

account_sync::RemoteResult<PushOutcome> DocumentClient::push_changes(const RecordEnvelope& change) {
  if (change.uid != uid_) return account_sync::Refused{account_sync::PlanRefusal::wrong_account};
  std::optional<PushOutcome> outcome;
  for (int attempt = 0; attempt < kPushAttempts && !outcome; ++attempt) {
    auto tried = commit_push(change);
    if (tried) {
      outcome = std::move(*tried);
    } else if (tried.error() != StoreAnswer::aborted && tried.error() != StoreAnswer::precondition_failed) {
      return std::unexpected(as_remote(tried.error()));
    }
  }
  if (!outcome) return std::unexpected(RemoteError::busy);
  bool accepted = std::holds_alternative<account_sync::Planned>(*outcome) ||
                  std::holds_alternative<account_sync::AlreadyCommitted>(*outcome);
  if (accepted && change.category == Category::transcripts && !change.content)
    if (auto failed = delete_family_members(change.record_id)) return std::unexpected(*failed);
  return std::move(*outcome);
}

std::optional<RemoteError> DocumentClient::delete_family_members(const Uuid& record_id) const {
  auto family =
      document_request("GET", document_name(std::pair{std::string_view("families"), record_id}), std::nullopt);
  if (!family)
    return family.error() == StoreAnswer::not_found ? std::nullopt : std::optional(cascade_error(family.error()));
  auto fields = read_document_fields(json_lookup(*family, "fields"));
  const auto* deleted = json_lookup(fields, "deleted");
  if (!deleted || *deleted != true) return std::nullopt;
  const auto* members = json_lookup(fields, "member_ids");
  if (!members || !members->is_array() || members->size() > account_sync::kMaxFamilyMembers)
    return RemoteError::invalid_response;
  for (const auto& entry : *members) {
    auto member_id = entry.is_string() ? Uuid::parse(entry.get_ref<const std::string&>()) : std::nullopt;
    if (!member_id) return RemoteError::invalid_response;
    auto name = document_name(std::pair{std::string_view("records"), *member_id});
    auto read = document_request("GET", name, std::nullopt);
    if (!read) {
      if (read.error() == StoreAnswer::not_found) continue;
      return cascade_error(read.error());
    }
    auto document = parse_record_document(read_document_fields(json_lookup(*read, "fields")));
    const auto* time = json_lookup(*read, "updateTime");
    if (!document || !time || !time->is_string()) return RemoteError::invalid_response;
    if (!document->record.content) continue;
    // A tombstone past the largest revision could never be read back.
    if (document->record.revision >= account_sync::kMaxSafeInteger) return RemoteError::invalid_response;
    document->record.content.reset();
    document->record.revision += 1;
    json::Value write{{"update", {{"name", name}, {"fields", document_fields(record_document_json(*document))}}},
                      {"currentDocument", {{"updateTime", *time}}}};
    if (auto done = commit(json::Value::array({std::move(write)})); !done) return cascade_error(done.error());
  }
  return std::nullopt;
}

}  // namespace quorin::api::documents
