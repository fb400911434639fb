#pragma once
// The service's process-wide state, held in one object. Each area declares its own part and the
// accessor to it; this object holds every part and defines those accessors.
#include "jobs/service_part.h"
#include "latency/registry.h"
#include "lib/sync.h"
#include "local_stt/service_part.h"
#include "setup/service_part.h"
#include "sync_engine/context.h"
#include "vocabulary/store.h"
#include "writing/engine/service_part.h"
#include "writing/job_cleanup/service.h"
#include "writing/local_text/service_part.h"

namespace quorin::api {

// Members are destroyed last to first, so each is declared after the members its threads and
// destructor use: the dictionary and the settings go first, then the jobs part (the runtime's
// worker ends before the service context and the change signal it uses), then the preview and
// preparation tables, the latency bookkeeping last.
struct Service {
  Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The latency bookkeeping, handed to the runtime, the providers and the desktop where they are made.
  std::shared_ptr<LatencyRegistry> latency = std::make_shared<LatencyRegistry>();
  LocalSpeechPart local_speech;
  JobsPart jobs;
  SetupPart setup;
  LocalTextPart local_text;
  CustomModelsPart custom_models;
  // The clean-up service, made again for a new runtime; its workers hold it, so it may outlive this.
  struct CleanupCache {
    std::mutex lock;
    std::shared_ptr<CleanupService> made;
    std::weak_ptr<JobRuntime> made_for;
  } cleanup;
  OnceCell<VocabularyStore, ApiError> vocabulary;
  // The account sync's context holds the settings, the dictionary and the modes it syncs: it goes first.
  OnceCell<sync_engine::SyncContext, ApiError> account_sync;
};

// The process's service object, made on first use and kept until the process ends.
Service& service();
// Its latency registry, for the desktop's composition root and the tests.
const std::shared_ptr<LatencyRegistry>& service_latency();

// Waits for the writes the service makes on threads of its own (the latency files' changes). The
// program's end calls it, so they are made before the process-wide state goes.
void finish_background_writes();

// Forgets the built state (runtime, service context, settings, sealer, dictionary store, an
// installed configuration), so that its next use builds it afresh from the environment as a new
// process would. Test programs call it between tests; a running service never does.
void reset_process_state();

}  // namespace quorin::api
