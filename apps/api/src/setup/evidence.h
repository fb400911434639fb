#pragma once
// The built-in smoke evidence of the catalog's models: small reference runs, each counting only
// for the exact weights (SHA-256) it was measured on. Information for the user; nothing depends
// on it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "local_stt/records.h"

namespace quorin::api {

struct ModelEvidence {
  std::string model_sha256;
  std::string host;
  std::string date;
  std::string scope;
  std::vector<SmokeTest> tests;
};

// A JSON object from model id to its evidence; unknown keys are skipped.
Result<std::map<std::string, ModelEvidence, std::less<>>, std::string> read_smoke_evidence(std::string_view document);
// Keys in declaration order.
void write_model_evidence(json::Writer& w, const ModelEvidence& evidence);

// The embedded document, read on first use.
const std::map<std::string, ModelEvidence, std::less<>>& smoke_evidence();
// The model's evidence when it was measured on weights with exactly this digest.
const ModelEvidence* evidence_for_model(std::string_view id, std::string_view sha256);

}  // namespace quorin::api
