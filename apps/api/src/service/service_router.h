#pragma once
// The whole local service: its own routes, every area's router, the fallback and the layers.
#include <functional>
#include <string>

#include "jobs/runtime.h"
#include "lib/router.h"
#include "vocabulary/store.h"

namespace quorin::api {

inline constexpr const char* kDesktopStaticDir = "unused-desktop-web-root";

Router build_router(std::string static_dir);

// For tools and tests: the engine serves the models of this catalog document (the built-in
// document's form) instead of the built-in ones. Call before the first request.
Result<void, std::string> use_model_catalog(std::string_view document);
// The same for the two local text models: a JSON array of {"id", "display_name", "file_name",
// "source_url", "source_name", "sha256", "license", "notes", "bytes"} whose ids are theirs.
Result<void, std::string> use_text_model_catalog(std::string_view document);

// The process's dictionary store (the service object's), its path resolved from the environment at first use.
std::shared_ptr<VocabularyStore> vocabulary_store();

Response health(Request& request);
ApiResult<Response> list_providers(Request& request);
// The provider status entries as a JSON array (keys sorted at every level).
// `accepted` tells whether a provider's present key passed its last key check: such a key counts as
// proven, as one a transcript has used does.
nlohmann::json provider_status_list(const SpeechProviders& providers, const ServiceContext* context,
                                    const std::function<bool(ProviderId)>& accepted = {});

}  // namespace quorin::api
