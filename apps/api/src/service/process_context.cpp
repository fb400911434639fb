// The process-wide service context and what start-up installs for it (the key sealer, the model
// catalog), held by the jobs part of this root's service object.
#include "jobs/service_context.h"
#include "jobs/service_part.h"
#include "service/service.h"

namespace quorin::api {

ApiResult<std::shared_ptr<ServiceContext>> build_service_context() {
  auto paths = TRY(resolve_runtime_paths(*service_config()));
  ProviderKeyStore keys{paths.state_dir / "credentials", service_secret_sealer(), environment_key_lookup()};
  return load_transcription_settings(paths, std::move(keys), service_model_catalog());
}

ApiResult<std::shared_ptr<ServiceContext>> service_context() {
  return jobs_part().context.get_or_try_init(build_service_context);
}

std::shared_ptr<ServiceContext> built_service_context() { return jobs_part().context.get(); }

void reset_service_context() {
  jobs_part().context.reset();
  set_service_secret_sealer(nullptr);
}

void set_service_secret_sealer(std::shared_ptr<platform::SecretSealer> sealer) {
  auto& part = jobs_part();
  std::lock_guard lock(part.installed_m);
  part.sealer = std::move(sealer);
}

void set_service_model_catalog(ManagedCatalog catalog) {
  auto& part = jobs_part();
  std::lock_guard lock(part.installed_m);
  part.catalog = std::move(catalog);
}

ManagedCatalog service_model_catalog() {
  auto& part = jobs_part();
  std::lock_guard lock(part.installed_m);
  return part.catalog ? part.catalog : speech_managed_catalog();
}

std::shared_ptr<platform::SecretSealer> service_secret_sealer() {
  auto& part = jobs_part();
  std::lock_guard lock(part.installed_m);
  if (!part.sealer) part.sealer = platform::keyring_secret_sealer();
  return part.sealer;
}

namespace {

std::optional<std::string> environment_key(ProviderId provider) {
  return environment_provider_key(*service_config(), provider);
}

}  // namespace

std::optional<std::string> provider_key(ProviderId provider) {
  if (auto context = service_context()) {
    auto found = provider_key_env_names((*context)->keys, provider);
    if (!found) return std::nullopt;
    return std::move(found->key);
  }
  return environment_key(provider);
}

ProviderKeyLookup environment_key_lookup() { return environment_key; }

ProviderKeyLookup provider_key_lookup() { return provider_key; }

}  // namespace quorin::api
