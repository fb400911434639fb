#include "writing/engine/model_options.h"

#include "jobs/service_context.h"
#include "lib/api_error.h"
#include "writing/engine/service_part.h"
#include "writing/local_text/state.h"

namespace quorin::api {

std::shared_ptr<CustomModelState> custom_models_of(const std::filesystem::path& file) {
  auto& part = custom_models_part();
  std::lock_guard lock(part.m);
  if (!part.state || part.file != file) {
    part.state = load_custom_models(file);
    part.file = file;
  }
  return part.state;
}

std::shared_ptr<CustomModelState> current_custom_models() {
  auto paths = resolve_runtime_paths();
  // Without a state folder the list is empty and cannot be saved; listing still works.
  if (!paths) return std::make_shared<CustomModelState>(std::nullopt);
  return custom_models_of(paths->state_dir / "text-models.json");
}

std::vector<TextModelOption> cloud_text_model_options() {
  // Listing sends nothing, so the client needs no HTTP connection.
  TextClient client(text_bases_from_config(), current_custom_models(), provider_key_lookup(), nullptr);
  return client.cloud_text_models();
}

std::vector<TextModelOption> text_model_options() {
  auto options = cloud_text_model_options();
  for (auto& local : local_text_model_options()) options.push_back(std::move(local));
  return options;
}

Response text_model_options_reply(const std::vector<TextModelOption>& options) {
  json::Writer w;
  w.begin_array();
  for (const auto& option : options) option.write(w);
  w.end_array();
  return envelope_response(w.str());
}

}  // namespace quorin::api
