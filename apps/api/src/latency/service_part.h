#pragma once
// The latency area's part of the process-wide service object: the registry of attempts being
// measured, the records waiting for their job and the latency files' lock and parsed records.
#include "latency/latency_file.h"
#include "latency/registry.h"

namespace quorin::api {

struct LatencyPart {
  LatencyRegistry registry;
  Guarded<PendingLatencyTable> pending;
  Guarded<LatencyFileLockTag> file_lock;
  ParsedLatencyFiles parsed_files;
};

// The process's part, held by the service object of the composition root (service/service.h),
// which defines this.
LatencyPart& latency_part();

}  // namespace quorin::api
