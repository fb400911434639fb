#pragma once
// The latency bookkeeping of the service, one object that the composition root makes and hands
// to what measures: the table of attempts (timed marks, counters and details of each dictation,
// keyed by its recording id), the records waiting for their job, and the latency files with their
// lock, parsed records and writer. Every operation is fire-and-forget: it never fails its caller,
// never throws, holds a lock only for a little work in memory and drops in silence what it does
// not accept.
//
// Lock order: the latency file lock may take the pending-table lock inside it, never the other
// way round; the attempts' lock is never held together with either.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "latency/attempts.h"
#include "latency/finishing.h"
#include "latency/latency_file.h"
#include "latency/name.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/guarded.h"
#include "lib/json.h"
#include "lib/sync.h"
#include "lib/uuid.h"

namespace quorin::api {

class LatencyRegistry {
 public:
  explicit LatencyRegistry(const Clock& clock = Clock::system()) : clock_(&clock) {}
  LatencyRegistry(const LatencyRegistry&) = delete;
  LatencyRegistry& operator=(const LatencyRegistry&) = delete;

  // Tests hand in a fake clock; the clock must outlive its use.
  void use_clock(const Clock& clock) { clock_.store(&clock); }

  // ---- the attempts
  void mark(const Uuid& id, LatencyName name) noexcept;
  void open_attempt(const Uuid& id, LatencyName name, MonotonicTime instant) noexcept;
  void start_from_wall_clock(const Uuid& id, LatencyName name, double wall_ms) noexcept;
  void start_attempt(const Uuid& id, LatencyName name, MonotonicTime instant) noexcept;
  void count(const Uuid& id, std::string_view counter) noexcept;
  // One setter behind every form: the value is checked against the allow-list before the lock.
  // The JSON form takes a text, a non-negative integer or a boolean; 32-bit values widen to the
  // integer form.
  void set_detail(const Uuid& id, std::string_view name, const json::Value& value) noexcept;
  void set_detail(const Uuid& id, std::string_view name, std::uint64_t value) noexcept;
  // Borrowed and owned texts alike: an accepted value is held as its allow-listed constant.
  void set_text_detail(const Uuid& id, std::string_view name, std::string_view value) noexcept;
  // (A template so that plain texts never find it ambiguous.)
  template <class J>
  requires std::same_as<J, json::Value>
  void set_text_detail(const Uuid& id, std::string_view name, const J& value) noexcept { set_detail(id, name, value); }
  void set_flag(const Uuid& id, std::string_view name, bool value) noexcept;

  // JSON null when the attempt is unknown or the registry is broken. The attempt is unchanged.
  json::Value delivery_report(const Uuid& id) noexcept;

  // Runs `f(table)` under the attempts' lock; false when the registry is broken. A throw from
  // `f` breaks the registry for good.
  template <class F>
  bool with_table(F&& f) noexcept {
    return table_.with(std::forward<F>(f));
  }

  // ---- the job records (each a record being measured for a recording's current job attempt)
  // Opens or replaces the pending record of the job's recording.
  void update_entry(const LatencyJob& job, const std::filesystem::path& latency_file);
  // Keeps only the capture and import marks of the recording's attempt and its "mode" detail.
  void reset_attempt(const Uuid& recording_id);
  // Derives the stages and writes the record into its file, replacing its earlier version.
  void finish_record(const Uuid& recording_id);
  // After the job was saved: settles the outcome and writes the record; a job queued again gets a
  // fresh "job_durable" mark so that the next attempt measures its queue from now.
  void job_durable(const LatencyJob& job, const std::filesystem::path& latency_file);
  // Opens the pending record unless the recording's pending record already belongs to the job.
  void append_record(const LatencyJob& job, const std::filesystem::path& latency_file);
  // A recognition attempt starts: number 1 to 3, warm unknown, outcome pending.
  void begin_provider_attempt(const LatencyJob& job, std::uint64_t number);
  // Local recognition reports whether its engine was warm.
  void set_warm(const Uuid& recording_id, WarmState warm);
  // The records waiting for their job, for inspection.
  Guarded<PendingLatencyTable>& pending_records() { return pending_; }

  // ---- the latency files
  // The records of the file, oldest first, once the changes given before are written; empty when
  // the file is missing, too large or fails any check.
  std::vector<LatencyRecord> read_records(const std::filesystem::path& path);
  LatencyFileContent load_file(const std::filesystem::path& path);
  // Replaces the file atomically (one rename over it). A text over the size limit is not written.
  ApiResult<void> write_file(const std::filesystem::path& path, const std::vector<LatencyRecord>& records);
  // Sets one stage of the newest record of the job attempt; a value over 7 days changes nothing.
  void record_stage(const std::filesystem::path& path, const Uuid& attempt_id, ModeKind mode, LatencyStage stage,
                    std::uint64_t value_ms, LatencyOutcome stage_outcome);
  // Turns the "pending" records of the job attempt into "failed".
  void close_attempt(const std::filesystem::path& path, const Uuid& attempt_id);
  // Removes the records (and the pending records) of these recordings; empty means every one.
  void remove_records(const std::filesystem::path& path, std::span<const Uuid> recording_ids);
  // Waits until the changes of the files given before are written.
  void drain_writes() { writes_.drain(); }

 private:
  // Finds or opens the attempt (evicting the earliest start when full). `now` is the instant of
  // the call, read before the lock.
  static LatencyAttempt& open(LatencyTable& table, const Uuid& id, MonotonicTime now);
  void set_checked(const Uuid& id, std::string_view name, LatencyDetailValue value) noexcept;
  MonotonicTime now() const { return clock_.load()->monotonic(); }
  // Runs `change(records)` on the file's records under the file lock, then writes them back,
  // after the changes given before it. `change` returns false to leave the file alone.
  void change_file(const std::filesystem::path& path, std::function<bool(std::vector<LatencyRecord>&)> change);

  std::atomic<const Clock*> clock_;
  Guarded<LatencyTable> table_;
  Guarded<PendingLatencyTable> pending_;
  struct FileLockTag {};
  // Held across every read, change and write of a latency file.
  Guarded<FileLockTag> file_lock_;
  ParsedLatencyFiles parsed_files_;
  // Every change of a latency file, in order and off the caller's thread: each is flushed to the
  // disk, and the dictation being measured should not wait for that. Last, so it ends first.
  SerialTasks writes_;
};

}  // namespace quorin::api
