#include "vocabulary/document.h"

#include <algorithm>
#include <unordered_set>

#include "lib/crypto.h"
#include "lib/record.h"

namespace quorin::api {

namespace {

// An entry's identity: absent or null reads as none, and none is not written.
struct IdCodec {
  static std::optional<Uuid> read(json::ObjectReader& r, std::string_view key) {
    const auto* v = r.optional_any(key);
    if (!v) return std::nullopt;
    if (v->is_string()) {
      if (auto id = Uuid::parse(v->get_ref<const std::string&>())) return id;
    }
    r.fail("field `id` must be null or a UUID string");
    return std::nullopt;
  }
  static void write(json::Writer& w, std::string_view key, const std::optional<Uuid>& id) {
    if (id) w.member(key, id->str());
  }
};

using H = HintEntry;
constexpr auto kHintForm =
    json::form<H>("HintEntry", {.allow_array = true, .min_positional = 3}, json::field<&H::id, IdCodec>("id"),
                  json::field<&H::text>("text"), json::field<&H::enabled>("enabled"));
using C = CorrectionEntry;
constexpr auto kCorrectionForm =
    json::form<C>("CorrectionEntry", {.allow_array = true, .min_positional = 4}, json::field<&C::id, IdCodec>("id"),
                  json::field<&C::from>("from"), json::field<&C::to>("to"), json::field<&C::enabled>("enabled"));
using S = SnippetEntry;
constexpr auto kSnippetForm = json::form<S>("SnippetEntry", {.allow_array = true, .min_positional = 4},
                                            json::field<&S::id, IdCodec>("id"), json::field<&S::phrase>("phrase"),
                                            json::field<&S::text>("text"), json::field<&S::enabled>("enabled"));
using D = VocabularyDocument;
constexpr auto kDocumentForm =
    json::form<D>("VocabularyDocument", {.allow_array = true, .min_positional = 3},
                  json::field<&D::hints, json::ListCodec<json::FormItem<kHintForm>>>("hints"),
                  json::field<&D::corrections, json::ListCodec<json::FormItem<kCorrectionForm>>>("corrections"),
                  json::field<&D::snippets, json::ListCodec<json::FormItem<kSnippetForm>>>("snippets"));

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

void VocabularyDocument::write(json::Writer& w) const { kDocumentForm.write(w, *this); }

Result<VocabularyDocument, std::string> VocabularyDocument::from_json(const json::Value& v) {
  return kDocumentForm.read(v);
}

std::string to_json_text(const VocabularyDocument& document) { return kDocumentForm.text(document); }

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
