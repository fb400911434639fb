#include "service/account_sync.h"

#include "service/service.h"
#include "service/service_router.h"
#include "service/writing_routes.h"
#include "setup/settings.h"
#include "sync_engine/availability.h"

namespace quorin::api {
ApiResult<std::shared_ptr<sync_engine::SyncContext>> account_sync_context() {
  return service().account_sync.get_or_try_init([]() -> ApiResult<std::shared_ptr<sync_engine::SyncContext>> {
    auto context = TRY(service_context());
    auto settings = TRY(settings_context());
    sync_engine::DeviceDocuments documents;
    documents.current_settings = [settings] { return settings->current(); };
    documents.save_settings = [settings](const Settings& s) -> ApiResult<void> {
      TRY(settings->save(s));
      return {};
    };
    documents.vocabulary = vocabulary_store();
    // Without a mode store the device simply has no modes to sync.
    if (auto modes = open_runtime_mode_store()) documents.modes = *modes;
    return sync_engine::open_sync_context(context->paths.state_dir / "account-sync", std::move(documents),
                                          std::make_shared<sync_engine::ServiceModelAvailability>(context));
  });
}

}  // namespace quorin::api
