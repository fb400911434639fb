#include "cleanup/routes.h"

#include "cleanup/custom_model_routes.h"
#include "cleanup/job_cleanup/service.h"
#include "cleanup/local_text/routes.h"
#include "cleanup/model_options.h"
#include "cleanup/modes/routes/modes_routes.h"
#include "cleanup/modes/store/mode_store.h"
#include "cleanup/provider/text_engine.h"

namespace quorin::api {

Router cleanup_routes() {
  Router router = job_cleanup_routes(open_cleanup_service, cloud_text_model_options);
  router.merge(modes::modes_routes(modes::open_runtime_mode_store, text_model_options));
  router.merge(custom_model_routes({.state = []() -> ApiResult<std::shared_ptr<CustomModelState>> {
                                      return TRY(modes::open_runtime_mode_store())->custom_model_state();
                                    },
                                    .openrouter_base = [] { return text_bases_from_config().openrouter; }}));
  router.merge(local_text_routes());
  return router;
}

}  // namespace quorin::api
