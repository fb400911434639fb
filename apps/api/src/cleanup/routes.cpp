#include "cleanup/routes.h"

#include "cleanup/job_cleanup/service.h"
#include "cleanup/model_options.h"
#include "cleanup/modes/routes/modes_routes.h"

namespace quorin::api {

Router cleanup_routes() {
  Router router = job_cleanup_routes(open_cleanup_service, cloud_text_model_options);
  router.merge(modes::modes_routes(modes::open_runtime_mode_store, text_model_options));
  return router;
}

}  // namespace quorin::api
