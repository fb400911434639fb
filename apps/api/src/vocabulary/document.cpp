#include "vocabulary/document.h"

#include <algorithm>
#include <unordered_set>

#include "lib/crypto.h"
#include "speech/json_lists.h"

namespace quorin::api {

namespace {

std::optional<Uuid> read_id(json::ObjectReader& r) {
  const auto* v = r.optional_any("id");
  if (!v) return std::nullopt;
  if (v->is_string()) {
    if (auto id = Uuid::parse(v->get_ref<const std::string&>())) return id;
  }
  r.fail("field `id` must be null or a UUID string");
  return std::nullopt;
}

Result<HintEntry, std::string> read_hint(const json::Value& v) {
  json::ObjectReader r(v, "HintEntry", {"id", "text", "enabled"}, true, 3);
  HintEntry e;
  e.id = read_id(r);
  e.text = r.string("text");
  e.enabled = r.boolean("enabled");
  TRY(r.finish());
  return e;
}

Result<CorrectionEntry, std::string> read_correction(const json::Value& v) {
  json::ObjectReader r(v, "CorrectionEntry", {"id", "from", "to", "enabled"}, true, 4);
  CorrectionEntry e;
  e.id = read_id(r);
  e.from = r.string("from");
  e.to = r.string("to");
  e.enabled = r.boolean("enabled");
  TRY(r.finish());
  return e;
}

Result<SnippetEntry, std::string> read_snippet(const json::Value& v) {
  json::ObjectReader r(v, "SnippetEntry", {"id", "phrase", "text", "enabled"}, true, 4);
  SnippetEntry e;
  e.id = read_id(r);
  e.phrase = r.string("phrase");
  e.text = r.string("text");
  e.enabled = r.boolean("enabled");
  TRY(r.finish());
  return e;
}

void write_id(json::Writer& w, const std::optional<Uuid>& id) {
  if (id) w.member("id", id->str());
}

// Identities 00000000-0000-4000-8000-xxxxxxxxxxxx name synchronised settings, never entries.
bool is_reserved(const Uuid& id) {
  static constexpr std::uint8_t kPrefix[] = {0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0};
  return std::equal(std::begin(kPrefix), std::end(kPrefix), id.bytes.begin());
}

// Every entry's identity, hints first, then corrections, then snippets.
template <class Document, class F>
void for_each_id(Document& d, F f) {
  for (auto& e : d.hints) f(e.id);
  for (auto& e : d.corrections) f(e.id);
  for (auto& e : d.snippets) f(e.id);
}

}  // namespace

void VocabularyDocument::write(json::Writer& w) const {
  w.begin_object().key("hints").begin_array();
  for (const auto& e : hints) {
    w.begin_object();
    write_id(w, e.id);
    w.member("text", e.text).member("enabled", e.enabled).end_object();
  }
  w.end_array().key("corrections").begin_array();
  for (const auto& e : corrections) {
    w.begin_object();
    write_id(w, e.id);
    w.member("from", e.from).member("to", e.to).member("enabled", e.enabled).end_object();
  }
  w.end_array().key("snippets").begin_array();
  for (const auto& e : snippets) {
    w.begin_object();
    write_id(w, e.id);
    w.member("phrase", e.phrase).member("text", e.text).member("enabled", e.enabled).end_object();
  }
  w.end_array().end_object();
}

Result<VocabularyDocument, std::string> VocabularyDocument::from_json(const json::Value& v) {
  json::ObjectReader r(v, "VocabularyDocument", {"hints", "corrections", "snippets"}, true, 3);
  VocabularyDocument d;
  vocabulary_json::read_list(r, "hints", read_hint, d.hints);
  vocabulary_json::read_list(r, "corrections", read_correction, d.corrections);
  vocabulary_json::read_list(r, "snippets", read_snippet, d.snippets);
  TRY(r.finish());
  return d;
}

std::string to_json_text(const VocabularyDocument& document) {
  json::Writer w;
  document.write(w);
  return w.take();
}

json::Value to_json_value(const VocabularyDocument& document) { return json::Value::parse(to_json_text(document)); }

std::string vocabulary_etag(const VocabularyDocument& document) {
  return "\"v1-" + sha256_hex(to_json_text(document)) + "\"";
}

ApiError vocabulary_identity_error() {
  return ApiError::permanent(ErrorCode::invalid_request, "Each dictionary entry needs its own identity.");
}

ApiResult<void> validate_vocabulary_document(const VocabularyDocument& d) {
  Vocabulary all;
  for (const auto& e : d.hints) all.hints.push_back(e.text);
  for (const auto& e : d.corrections) all.corrections.push_back({e.from, e.to});
  for (const auto& e : d.snippets) all.snippets.push_back({e.phrase, e.text});
  TRY(validate_vocabulary(all));
  if (to_json_text(d).size() > kMaxVocabularyBytes) return std::unexpected(vocabulary_limits_error());
  std::unordered_set<Uuid> seen;
  bool ok = true;
  for_each_id(d, [&](const std::optional<Uuid>& id) {
    if (ok && id) ok = !is_reserved(*id) && seen.insert(*id).second;
  });
  if (!ok) return std::unexpected(vocabulary_identity_error());
  return {};
}

bool assign_missing_entry_ids(VocabularyDocument& document) {
  bool assigned = false;
  for_each_id(document, [&](std::optional<Uuid>& id) {
    if (id) return;
    id = Uuid::generate_v4();
    assigned = true;
  });
  return assigned;
}

VocabularyDocument document_from_vocabulary(const Vocabulary& v) {
  VocabularyDocument d;
  for (const auto& h : v.hints) d.hints.push_back({std::nullopt, h, true});
  for (const auto& c : v.corrections) d.corrections.push_back({std::nullopt, c.from, c.to, true});
  for (const auto& s : v.snippets) d.snippets.push_back({std::nullopt, s.phrase, s.text, true});
  return d;
}

Vocabulary effective_vocabulary(const VocabularyDocument& d) {
  Vocabulary v;
  for (const auto& e : d.hints)
    if (e.enabled) v.hints.push_back(e.text);
  for (const auto& e : d.corrections)
    if (e.enabled) v.corrections.push_back({e.from, e.to});
  for (const auto& e : d.snippets)
    if (e.enabled) v.snippets.push_back({e.phrase, e.text});
  return v;
}

}  // namespace quorin::api
