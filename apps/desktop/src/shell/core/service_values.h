#pragma once
// The service's own rules the shell applies to values: the provider keys' names, checks and
// sealing, the languages each model takes, and the vocabulary's text. They keep no state.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "language/language.h"
#include "speech/transcription.h"

namespace quorin::desktop {

// The cloud providers' keys, sealed into the credentials folder.
bool keeps_key_file(api::ProviderId provider);
std::optional<std::string> normalize_provider_key(std::string_view candidate);
// The sealed file's text; the error is the sealer's own text.
std::expected<std::string, std::string> seal_provider_key(std::string_view key);
std::filesystem::path provider_key_path(const std::filesystem::path& credentials_dir, api::ProviderId provider);
bool remove_provider_key(const std::filesystem::path& credentials_dir, api::ProviderId provider);

// The language presets and each model's languages, and whether a model takes these languages.
api::Catalog language_catalog();
bool supports_languages(const api::ModelSelection& selection, api::InputLanguage input,
                        const api::OutputLanguage& output);

// The vocabulary applied to a transcript as its processed text shows it; none when it cannot be.
std::optional<std::string> apply_vocabulary_text(std::string_view raw, const api::Vocabulary& vocabulary);

}  // namespace quorin::desktop
