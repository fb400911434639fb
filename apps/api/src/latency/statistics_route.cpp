#include "latency/statistics_route.h"

#include "jobs/runtime.h"
#include "latency/latency_file.h"
#include "limits/limits.h"
#include "lib/store.h"

namespace quorin::api {

ApiResult<std::filesystem::path> service_latency_path() {
  auto dir = env_value("QUORIN_DATA_DIR");
  if (!dir || !dir->valid_utf8 || dir->text.empty()) return std::unexpected(storage_error());
  return std::filesystem::path(dir->text) / "latency.json";
}

Response latency_statistics(Request&) {
  if (auto runtime = shared_runtime(); !runtime) return runtime.error().into_response();
  auto path = service_latency_path();
  if (!path) return path.error().into_response();
  // Read without the file lock: a reader never sees a torn file, only the old or the new one.
  return envelope_response(latency_export_json(read_latency_records(*path)));
}

}  // namespace quorin::api
