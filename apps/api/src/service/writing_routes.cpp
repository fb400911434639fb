#include "service/writing_routes.h"

#include "service/service.h"
#include "writing/engine/custom_model_routes.h"
#include "writing/engine/model_options.h"
#include "writing/engine/service_part.h"
#include "writing/job_cleanup/service.h"
#include "writing/local_text/routes.h"
#include "writing/local_text/service_part.h"
#include "writing/modes/routes/modes_routes.h"

namespace quorin::api {

namespace {

// The process's clean-up service over the shared runtime, built by the first caller.
ApiResult<std::shared_ptr<CleanupService>> open_cleanup_service() {
  auto& cache = service().cleanup;
  std::lock_guard held(cache.lock);
  auto runtime = TRY(shared_runtime());
  // A new runtime (tests reset it) gets a service over its own job store.
  if (cache.made && cache.made_for.lock() == runtime) return cache.made;
  // The process keeps one custom model list, which the mode store checks profiles against too; a
  // clean-up needs no mode store for it.
  cache.made = new_cleanup_service(*runtime, custom_models_of(runtime->modes_dir().parent_path() / "text-models.json"),
                                   local_text_state, provider_key_lookup(), text_bases(*service_config()));
  cache.made_for = runtime;
  return cache.made;
}

// A local text model's files change only while no dictation records: the speech engine knows.
ApiResult<void> require_no_recording() {
  auto context = service_context();
  if (context && (*context)->managed && !(*context)->managed->require_no_active_recording())
    return std::unexpected(
        ApiError::transient(ErrorCode::provider_unavailable, "Finish recording before changing text model files."));
  return {};
}

}  // namespace

ApiResult<std::shared_ptr<LocalTextState>> local_text_state() {
  auto& part = local_text_part();
  std::lock_guard lock(part.m);
  if (!part.state)
    part.state = [&]() -> ApiResult<std::shared_ptr<LocalTextState>> {
      return open_local_text_state(TRY(resolve_runtime_paths(*service_config())), part.catalog);
    }();
  return *part.state;
}

void set_local_text_catalog(ManagedCatalog catalog) {
  auto& part = local_text_part();
  std::lock_guard lock(part.m);
  part.catalog = std::move(catalog);
}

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
  auto paths = resolve_runtime_paths(*service_config());
  // Without a state folder the list is empty and cannot be saved; listing still works.
  if (!paths) return std::make_shared<CustomModelState>(std::nullopt);
  return custom_models_of(paths->state_dir / "text-models.json");
}

std::vector<TextModelOption> cloud_text_model_options() {
  return cloud_text_model_options(current_custom_models(), provider_key_lookup());
}

std::vector<TextModelOption> text_model_options() {
  auto local = local_text_state();
  return text_model_options(current_custom_models(), local ? local->get() : nullptr, provider_key_lookup());
}

ApiResult<std::shared_ptr<modes::FileModeStore>> open_runtime_mode_store() {
  return TRY(shared_runtime())->writing_modes();
}

Router writing_routes() {
  Router router = job_cleanup_routes(open_cleanup_service, [] { return cloud_text_model_options(); });
  router.merge(modes::modes_routes(open_runtime_mode_store, [] { return text_model_options(); }));
  router.merge(custom_model_routes(
      {.state = current_custom_models, .openrouter_base = [] { return text_bases(*service_config()).openrouter; }}));
  router.merge(local_text_routes({.state = local_text_state, .require_no_recording = require_no_recording}));
  return router;
}

}  // namespace quorin::api
