#pragma once
// The account's consent document: one toggle per category (a switch with a generation that moves
// whenever the switch does), the transcripts toggle with its history choice.
#include <cstdint>
#include <string>

#include "account_sync/values.h"

namespace quorin::api::account_sync {

struct Consent;

struct Toggle {
  bool enabled{false};
  std::uint64_t generation{1};
  bool operator==(const Toggle&) const = default;

  // The category's switch and generation; for transcripts read leniently from its JSON object.
  static Toggle of(const Consent& consent, Category category);
  static Toggle of_transcripts(const json::Value& transcripts);
};

struct Binding {
  std::string uid;
  std::uint64_t account_epoch{1};
  bool operator==(const Binding&) const = default;
};

struct Consent {
  Binding binding;
  Toggle settings;
  Toggle dictionary;
  json::Value transcripts;  // normally {enabled, generation, history}, kept as it came
  std::uint64_t revision{1};
  bool operator==(const Consent&) const = default;
};

DocResult<Toggle> read_toggle(const json::Value& v);
json::Value toggle_json(const Toggle& toggle);
DocResult<Consent> read_consent_document(const json::Value& v);
json::Value consent_document_json(const Consent& consent);
// A copy with the category switched; the revision always moves on.
Consent set_category_enabled(const Consent& consent, Category category, bool enabled);

}  // namespace quorin::api::account_sync
