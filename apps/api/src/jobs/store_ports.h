#pragma once
// What the job store needs of its neighbours, kept to the operations it calls. The runtime
// plugs in the recording store, the storage budget, the latency bookkeeping and the audio
// preparation table; tests plug in small fakes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "jobs/job.h"
#include "lib/api_error.h"
#include "lib/uuid.h"
#include "limits/limits.h"

namespace quorin::api {

// The recording store as the job store sees it.
class RecordingAccess {
 public:
  virtual ~RecordingAccess() = default;
  // Succeeds when the recording's saved audio can be opened for transcription; otherwise the
  // store's own refusal (recording_not_found, audio_not_saved, storage_failed).
  virtual ApiResult<void> load_prepared_audio(const Uuid& recording_id) = 0;
};

// A granted storage reservation; dropping it releases the reserved bytes.
class StorageReservationGuard {
 public:
  virtual ~StorageReservationGuard() = default;
};
using StorageReservation = std::unique_ptr<StorageReservationGuard>;

// The shared storage budget of the data folder.
class StorageBudgetAccess {
 public:
  virtual ~StorageBudgetAccess() = default;
  virtual ApiResult<StorageReservation> reserve_storage(const std::filesystem::path& key,
                                                        const std::filesystem::path& scope, std::uint64_t bytes) = 0;
  virtual void note_path(const std::filesystem::path& path) = 0;
  virtual Limits limits() const = 0;
};

// The latency bookkeeping of the jobs. Every call reports nothing and never fails.
class JobLatencyRecorder {
 public:
  virtual ~JobLatencyRecorder() = default;
  virtual void update_entry(const Job&, const std::filesystem::path& latency_file) = 0;
  virtual void mark(const Uuid& recording_id, std::string_view mark) = 0;
  virtual void job_durable(const Job&, const std::filesystem::path& latency_file) = 0;
  virtual void close_attempt(const std::filesystem::path& latency_file, const Uuid& job_id) = 0;
  // The worker's attempt bookkeeping: bind the recording's open attempt to the job, number a
  // recognition attempt, and write what the attempt measured so far.
  virtual void append_record(const Job&, const std::filesystem::path& latency_file) = 0;
  virtual void begin_provider_attempt(const Job&, std::uint64_t number) = 0;
  virtual void finish_record(const Uuid& recording_id) = 0;
};

// The summaries that silence trims leave for their recording's job.
class AudioPreparationTable {
 public:
  virtual ~AudioPreparationTable() = default;
  // Removes and answers the recording's summary, if one was recorded.
  virtual std::optional<AudioPreparation> take(const Uuid& recording_id) = 0;
};

}  // namespace quorin::api
