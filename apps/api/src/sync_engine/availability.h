#pragma once
// What this device can use of a received model choice: the engine's catalog and installed weights
// for local models, the cloud speech models and the provider keys for the others, and the
// language catalog's check.
#include <memory>

#include "jobs/service_context.h"
#include "sync_engine/portable_settings.h"

namespace quorin::api::sync_engine {

class ServiceModelAvailability final : public ModelAvailability {
 public:
  explicit ServiceModelAvailability(std::shared_ptr<ServiceContext> service) : service_(std::move(service)) {}
  int check_speech_model(const ModelSelection& selection) const override;
  int check_text_model_key(const ModelSelection& selection) const override;
  bool supports_language(const TranscriptionOptions& options) const override;

 private:
  std::shared_ptr<ServiceContext> service_;
};

}  // namespace quorin::api::sync_engine
