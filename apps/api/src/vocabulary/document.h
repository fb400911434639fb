#pragma once
// The stored dictionary: hints, corrections and snippets, each entry with an optional identity
// (named by the account synchronisation) and an enabled flag. One compact JSON form, used by the
// file, the route, the entity tag and the size limit alike.
#include <optional>
#include <string>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "speech/vocabulary.h"

namespace quorin::api {

struct HintEntry {
  std::optional<Uuid> id;
  std::string text;
  bool enabled{true};
  bool operator==(const HintEntry&) const = default;
};

struct CorrectionEntry {
  std::optional<Uuid> id;
  std::string from;
  std::string to;
  bool enabled{true};
  bool operator==(const CorrectionEntry&) const = default;
};

struct SnippetEntry {
  std::optional<Uuid> id;
  std::string phrase;
  std::string text;
  bool enabled{true};
  bool operator==(const SnippetEntry&) const = default;
};

struct VocabularyDocument {
  std::vector<HintEntry> hints;
  std::vector<CorrectionEntry> corrections;
  std::vector<SnippetEntry> snippets;

  // Equality of the JSON value form: same lists, entries equal member by member.
  bool operator==(const VocabularyDocument&) const = default;
  // Compact, keys in field order, "id" only when present.
  void write(json::Writer& w) const;
  // Strict: keys in any order, unknown or repeated keys refused, or the positional array form.
  static Result<VocabularyDocument, std::string> from_json(const json::Value& v);
};

std::string to_json_text(const VocabularyDocument& document);
// The value tree of the document (object keys ordered by their bytes), for comparisons.
json::Value to_json_value(const VocabularyDocument& document);

// "\"v1-" + SHA-256 of the compact text in lower-case hex + "\"".
std::string vocabulary_etag(const VocabularyDocument& document);

ApiError vocabulary_identity_error();
// The limits over every entry (disabled ones too), the size of the whole document, and
// identities unique and outside the range reserved for synchronised settings.
ApiResult<void> validate_vocabulary_document(const VocabularyDocument& document);

// Gives each entry without identity a new random one; true when any was given.
bool assign_missing_entry_ids(VocabularyDocument& document);

// Every value becomes an enabled entry without identity, in order.
VocabularyDocument document_from_vocabulary(const Vocabulary& vocabulary);
// The enabled entries only, in order, without identities or flags: what a transcription uses.
Vocabulary effective_vocabulary(const VocabularyDocument& document);

}  // namespace quorin::api
