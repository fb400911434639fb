#pragma once
// The service's process-wide state, held in one object. Each area declares its own part; this object
// holds every part, and the accessors below reach them and what the root builds over them.
#include "jobs/service_part.h"
#include "latency/registry.h"
#include "lib/config.h"
#include "lib/sync.h"
#include "local_stt/service_part.h"
#include "setup/service_part.h"
#include "sync_engine/context.h"
#include "vocabulary/store.h"
#include "writing/engine/model_options.h"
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

// The configuration in force: the one installed, else the process environment read now (the
// environment is read afresh at every call, as long as nothing is installed). The base layer keeps
// the installed one (lib/config.cpp) so that it outlives the service object; only this root and the
// programs and tests built on it read it, and what the root makes takes its values as fields,
// arguments or lookups.
std::shared_ptr<const ServiceConfig> service_config();

// The accessors of the process-wide state, defined over the service object. Only this root and the
// programs and tests built on it reach them; an area gets what it uses where the root makes it.
JobsPart& jobs_part();
SetupPart& setup_part();
LocalSpeechPart& local_speech_part();
LocalTextPart& local_text_part();
CustomModelsPart& custom_models_part();
// The process's change signal.
ChangeSignal& local_change_signal();

// The service context, built by the first caller; a failed build is tried again by the next call.
ApiResult<std::shared_ptr<ServiceContext>> build_service_context();
ApiResult<std::shared_ptr<ServiceContext>> service_context();
// The context when some caller has built it; never builds one.
std::shared_ptr<ServiceContext> built_service_context();
// Drops the built context and any installed sealer; the next call builds them afresh.
void reset_service_context();
// The key lookup of the cloud providers: the service context's key store while the context
// builds, else the environment alone.
std::optional<std::string> provider_key(ProviderId provider);
ProviderKeyLookup provider_key_lookup();
// The environment's keys alone, read from the configuration in force at each lookup: what the
// service context's key store takes first.
ProviderKeyLookup environment_key_lookup();
// The engine's models: the built-in catalog unless a tool installed another before the context
// was built.
void set_service_model_catalog(ManagedCatalog catalog);
ManagedCatalog service_model_catalog();
// The sealer of provider key files; the keyring's unless start-up or a test installed another.
void set_service_secret_sealer(std::shared_ptr<platform::SecretSealer> sealer);
std::shared_ptr<platform::SecretSealer> service_secret_sealer();

// The service's mode store opener: the writing modes' store over the process's custom text models,
// its local text state, provider keys and service addresses. The runtime's setup hands it down.
ModeStoreOpener default_mode_store_opener();

// The process-wide runtime's setup, and the runtime itself, built by the first caller (a failed
// build is tried again next call).
ApiResult<RuntimeSetup> runtime_setup_from_environment();
ApiResult<std::shared_ptr<JobRuntime>> shared_runtime();
// Ends the process-wide runtime's worker and drops the runtime; the next call builds it afresh.
// For test programs, between tests.
void reset_shared_runtime();
// The recording routes' view of the shared runtime.
ApiResult<std::shared_ptr<RecordingsContext>> runtime_recordings_context();

// The process-wide settings context; a failed creation is tried again by the next call.
ApiResult<std::shared_ptr<SettingsContext>> settings_context();
// The process-wide preview gate: whoever holds its permit owns the right to run a preview.
TrySemaphore& live_preview_lock();

// The local text state, made by the first call; its outcome, a failure too, stays for the rest of
// the process.
ApiResult<std::shared_ptr<LocalTextState>> local_text_state();
// The catalog the state is opened with, when installed before its first use (tools and tests).
void set_local_text_catalog(ManagedCatalog catalog);
// The custom text models of `file`, read on first use. Every user of the same file shares them, so
// the file is read (and a damaged one set aside) once, before any save can reach the list.
std::shared_ptr<CustomModelState> custom_models_of(const std::filesystem::path& file);
// The process's custom text models (those of "text-models.json" in the state folder) and its lists
// over them and over its local text state.
std::shared_ptr<CustomModelState> current_custom_models();
std::vector<TextModelOption> cloud_text_model_options();
std::vector<TextModelOption> text_model_options();

}  // namespace quorin::api
