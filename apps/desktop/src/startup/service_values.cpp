#include "shell/core/service_values.h"
#include "service/service.h"

#include "jobs/service_context.h"
#include "providers/keys.h"
#include "vocabulary/apply.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

bool keeps_key_file(api::ProviderId provider) { return api::provider_key_file_name(provider).has_value(); }

std::optional<std::string> normalize_provider_key(std::string_view candidate) {
  return api::normalize_provider_key(candidate);
}

std::expected<std::string, std::string> seal_provider_key(std::string_view key) {
  auto sealed = api::seal_provider_key_file(key, *api::service_secret_sealer());
  if (!sealed) return std::unexpected(sealed.error().text);
  return std::move(*sealed);
}

fs::path provider_key_path(const fs::path& credentials_dir, api::ProviderId provider) {
  return credentials_dir / *api::provider_key_file_name(provider);
}

bool remove_provider_key(const fs::path& credentials_dir, api::ProviderId provider) {
  return api::remove_provider_key_file(credentials_dir, provider);
}

api::Catalog language_catalog() { return api::load_language_catalog(); }

bool supports_languages(const api::ModelSelection& selection, api::InputLanguage input,
                        const api::OutputLanguage& output) {
  return api::check_language_support(selection, input, output).has_value();
}

std::optional<std::string> apply_vocabulary_text(std::string_view raw, const api::Vocabulary& vocabulary) {
  auto processed = api::apply_vocabulary(raw, vocabulary);
  if (!processed) return std::nullopt;
  return api::render_processed_text(*processed);
}

}  // namespace quorin::desktop
