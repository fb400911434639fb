#include "setup/evidence.h"

#include <stdexcept>

namespace quorin::api {

namespace {

constexpr std::string_view kEvidenceDocument =
#include "setup/evidence_document.inc"
    ;

Result<ModelEvidence, std::string> read_model_evidence(const json::Value& v) {
  auto r = json::ObjectReader::lenient(v, "model evidence", {"model_sha256", "host", "date", "scope", "tests"});
  ModelEvidence e;
  e.model_sha256 = r.string("model_sha256");
  e.host = r.string("host");
  e.date = r.string("date");
  e.scope = r.string("scope");
  const auto& tests = r.any("tests");
  if (r.ok() && !tests.is_array()) r.fail("model evidence lacks its tests");
  TRY(r.finish());
  for (const auto& t : tests) e.tests.push_back(TRY(read_smoke_test(t)));
  return e;
}

}  // namespace

Result<std::map<std::string, ModelEvidence, std::less<>>, std::string> read_smoke_evidence(std::string_view document) {
  auto value = TRY(json::parse_strict(document));
  if (!value.is_object()) return std::unexpected(std::string("smoke evidence is not an object"));
  std::map<std::string, ModelEvidence, std::less<>> map;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto e = read_model_evidence(it.value());
    if (!e) return std::unexpected(it.key() + ": " + e.error());
    map.insert_or_assign(it.key(), std::move(*e));
  }
  return map;
}

void write_model_evidence(json::Writer& w, const ModelEvidence& e) {
  w.begin_object().member("model_sha256", e.model_sha256).member("host", e.host);
  w.member("date", e.date).member("scope", e.scope).key("tests").begin_array();
  for (const auto& t : e.tests) {
    w.begin_object().member("sample", t.sample).member("language", t.language).member("backend", t.backend);
    w.member("elapsed_ms", t.elapsed_ms).member("word_errors", t.word_errors);
    w.member("reference_words", t.reference_words).member("receipt_sha256", t.receipt_sha256).end_object();
  }
  w.end_array().end_object();
}

const std::map<std::string, ModelEvidence, std::less<>>& smoke_evidence() {
  static const auto evidence = [] {
    auto read = read_smoke_evidence(kEvidenceDocument);
    if (!read) throw std::logic_error("validated model smoke evidence: " + read.error());
    return std::move(*read);
  }();
  return evidence;
}

const ModelEvidence* evidence_for_model(std::string_view id, std::string_view sha256) {
  const auto& map = smoke_evidence();
  auto it = map.find(id);
  if (it == map.end() || it->second.model_sha256 != sha256) return nullptr;
  return &it->second;
}

}  // namespace quorin::api
