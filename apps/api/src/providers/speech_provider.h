#pragma once
// What every speech provider answers about itself. The recognition operations are added by
// the job runtime.
#include <memory>
#include <vector>

#include "providers/provider_id.h"

namespace quorin::api {

struct ProviderIdentity {
  ProviderId id;
  ExecutionLocation execution_location;
  bool configured;
  bool available;
};

class SpeechProvider {
 public:
  virtual ~SpeechProvider() = default;
  virtual ProviderIdentity provider_identity() const = 0;
};

using SpeechProviders = std::vector<std::shared_ptr<SpeechProvider>>;

// OpenAI, Gemini and xAI (always present, with or without a key), then the local engine.
SpeechProviders new_transcription_providers();

}  // namespace quorin::api
