#pragma once
// The latency area's part of the process-wide service object: the registry of attempts being
// measured, the records waiting for their job, the latency files' lock, parsed records and writes.
#include "latency/latency_file.h"
#include "latency/registry.h"
#include "lib/sync.h"

namespace quorin::api {

struct LatencyPart {
  LatencyRegistry registry;
  Guarded<PendingLatencyTable> pending;
  Guarded<LatencyFileLockTag> file_lock;
  ParsedLatencyFiles parsed_files;
  // Every change of a latency file, in order and off the caller's thread: each is flushed to the
  // disk, and the dictation being measured should not wait for that. Last, so it ends first.
  SerialTasks writes;
};

// The process's part, held by the service object of the composition root (service/service.h),
// which defines this.
LatencyPart& latency_part();

}  // namespace quorin::api
