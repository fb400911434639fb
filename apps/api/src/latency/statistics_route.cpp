#include "latency/statistics_route.h"

#include "latency/registry.h"

namespace quorin::api {

Response latency_statistics_for(LatencyRegistry& latency, const std::filesystem::path& latency_file) {
  // Read without the file lock: a reader never sees a torn file, only the old or the new one.
  return envelope_response(latency_export_json(latency.read_records(latency_file)));
}

}  // namespace quorin::api
