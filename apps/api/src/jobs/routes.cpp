#include "jobs/routes.h"

#include "latency/statistics_route.h"
#include "lib/api_error.h"

namespace quorin::api {

Router jobs_router() {
  Router router;
  router.get("/api/v1/statistics/latency", latency_statistics);
  return router;
}

Response delete_history_route(Request&) {
  return ApiError::make(ErrorCode::not_implemented, "History deletion is not available in this build yet.", false)
      .into_response();
}

}  // namespace quorin::api
