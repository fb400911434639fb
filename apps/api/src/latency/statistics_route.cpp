#include "latency/statistics_route.h"

#include "jobs/runtime.h"
#include "latency/latency_file.h"

namespace quorin::api {

ApiResult<std::filesystem::path> service_latency_path() {
  auto runtime = TRY(shared_runtime());
  return latency_path(*runtime->jobs);
}

Response latency_statistics_for(const std::filesystem::path& latency_file) {
  // Read without the file lock: a reader never sees a torn file, only the old or the new one.
  return envelope_response(latency_export_json(read_latency_records(latency_file)));
}

Response latency_statistics(Request&) {
  auto path = service_latency_path();
  if (!path) return path.error().into_response();
  return latency_statistics_for(*path);
}

}  // namespace quorin::api
