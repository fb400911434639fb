#pragma once
// The process's mode store: the modes folder with its settings document, captured modes and the
// jobs' mode records, the one lock that orders every change to them, the change signal of mode
// results and the signal of settings saves, and the custom text models that profiles may name.
#include <memory>

#include "jobs/mode_ports.h"
#include "writing/engine/text_engine.h"
#include "writing/models/text_models.h"
#include "writing/modes/processing/attempts.h"
#include "writing/modes/records/document.h"
#include "writing/modes/store/operations.h"

namespace quorin::api::modes {

// What the store offers beyond the port, for the modes code above it.
class FileModeStore : public ModeStore {
 public:
  // Wakes every task waiting for a mode result or a captured mode.
  virtual ChangeSignal& changes() = 0;
  virtual const CustomModelState& custom_models() const = 0;
  // The store's own text engine, with its own cool-downs, over the same custom models.
  virtual std::shared_ptr<TextEngine> text_engine() const = 0;
  // The typed document, under the lock.
  virtual ApiResult<ModeSettings> fetch_mode_settings() = 0;
  virtual ApiResult<ModeSettings> save_mode_settings(ModeSettings submitted) = 0;

  // What mode operations share: the running set and live diagnostics, the engine, clock and
  // timer of their processing, the job store they read jobs and latency files from (none: no
  // job) and the registry they measure into.
  virtual OperationTable& operations() = 0;
  virtual DraftSlots& draft_slots() = 0;
  virtual PreviewSlots& preview_slots() = 0;
  virtual ProcessingContext processing_context() const = 0;
  virtual const Clock& clock() const = 0;
  virtual JobStore* job_store() const = 0;
  virtual LatencyRegistry& latency() const = 0;
  // The live operation of a job (its id is the job's) ends the captured context of the job's
  // recording once it is finished. The caller holds the lock.
  virtual ApiResult<void> erase_captured_context(const Uuid& attempt_id, const Uuid& job_id) = 0;
};

// Creates the folder, reads the custom text models of the state folder beside it and settles what
// an earlier run left: temporary files of interrupted writes, and the captured context of
// succeeded operations. A record that does not read is set aside and the opening goes on.
// `engine` replaces the cloud text client the store builds for itself, and `custom` the list the
// store would read for itself; the client it builds runs local models with `local` (none when empty)
// and finds the provider keys with `keys` and the services at `bases` (none given: no cloud model is
// reached).
ApiResult<std::shared_ptr<FileModeStore>> open_mode_store(const ModeStoreSetup& setup,
                                                          std::shared_ptr<TextEngine> engine = nullptr,
                                                          std::shared_ptr<CustomModelState> custom = nullptr,
                                                          LocalTextSource local = {}, ProviderKeyLookup keys = {},
                                                          TextBases bases = {});
// Without a job store, on the system clock.
ApiResult<std::shared_ptr<FileModeStore>> open_mode_store(const std::filesystem::path& modes_dir);

}  // namespace quorin::api::modes
