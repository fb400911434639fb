#include "latency/finishing.h"

#include <string_view>

#include "latency/registry.h"
#include "latency/stage_names.h"
#include "lib/crypto.h"

namespace quorin::api {

namespace {

using Ms = std::optional<std::uint64_t>;

// The first event of that name, as an index.
std::optional<std::size_t> first_named(const LatencyEvents& events, std::string_view name) {
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].stage == name) return i;
  return std::nullopt;
}

// end - start: start is the first event of its name; end the first of its name not before it.
Ms pair_ms(const LatencyEvents& events, std::string_view start_name, std::string_view end_name) {
  auto start = first_named(events, start_name);
  if (!start) return std::nullopt;
  std::uint64_t from = events[*start].elapsed_ms;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].stage != end_name || events[i].elapsed_ms < from) continue;
    std::uint64_t ms = events[i].elapsed_ms - from;
    return ms <= kMaxStageMs ? Ms(ms) : std::nullopt;
  }
  return std::nullopt;
}

// The sum of the closed final-inference intervals; nothing when one is open, reversed or the
// sum overflows or exceeds the stage limit.
Ms asr_ms(const LatencyEvents& events) {
  std::optional<std::uint64_t> open;
  std::uint64_t sum = 0;
  bool closed = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.stage == "final_inference_start") {
      open = e.elapsed_ms;
    } else if (e.stage == "final_inference_done" && open) {
      if (e.elapsed_ms < *open) return std::nullopt;
      std::uint64_t interval = e.elapsed_ms - *open;
      if (sum > UINT64_MAX - interval) return std::nullopt;
      sum += interval;
      closed = true;
      open.reset();
    }
  }
  if (!closed || open || sum > kMaxStageMs) return std::nullopt;
  return sum;
}

LatencyOutcome outcome_after_save(LatencyJob::Status status) {
  return status == LatencyJob::Status::succeeded ? LatencyOutcome::succeeded : LatencyOutcome::failed;
}

// The mode an earlier record of this job attempt carried in the file, newest first.
std::optional<ModeKind> mode_from_file(LatencyRegistry& latency, const std::filesystem::path& path,
                                       const Uuid& job_id) {
  auto records = latency.read_records(path);
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (it->attempt_id == job_id) return it->mode;
  return std::nullopt;
}

// Folds what an earlier version of the record knew into the new one: its mode, stages the new
// derivation lacks, and stages with a recorded outcome, which keep their recorded value.
void merge_earlier(LatencyRecord& record, const LatencyRecord& earlier) {
  record.mode = earlier.mode;
  for (std::size_t i = 0; i < kLatencyStageCount; ++i) {
    if (earlier.stages_ms[i] && !record.stages_ms[i]) record.stages_ms[i] = earlier.stages_ms[i];
    if (earlier.stage_outcomes[i]) {
      record.stage_outcomes[i] = earlier.stage_outcomes[i];
      if (earlier.stages_ms[i]) record.stages_ms[i] = earlier.stages_ms[i];
    }
  }
}

}  // namespace

StageMap<std::uint64_t> derive_latency_stages(const LatencyEvents& events,
                                              std::optional<std::uint64_t> silence_prepare_ms, ProviderId provider,
                                              LatencyOutcome outcome) {
  StageMap<std::uint64_t> stages;
  auto set = [&](LatencyStage stage, Ms ms) {
    if (ms) stages[static_cast<std::size_t>(stage)] = ms;
  };
  Ms readiness = pair_ms(events, "capture_requested", "first_audio");
  if (!readiness) readiness = pair_ms(events, "start_requested", "first_audio");
  if (!readiness) readiness = pair_ms(events, "shortcut_pressed", "first_audio");
  set(LatencyStage::capture_readiness, readiness);
  set(LatencyStage::capture_handoff, pair_ms(events, "audio_durable", "audio_import_requested"));
  set(LatencyStage::native_import, pair_ms(events, "audio_import_requested", "audio_imported"));
  set(LatencyStage::import_maintenance_wait, pair_ms(events, "audio_import_requested", "audio_import_lock_acquired"));
  set(LatencyStage::import_budget_wait, pair_ms(events, "import_budget_requested", "import_budget_acquired"));
  set(LatencyStage::queue, pair_ms(events, "job_durable", "recognition_started"));
  Ms preparation = pair_ms(events, "preparation_started", "preparation_finished");
  if (!preparation && silence_prepare_ms && *silence_prepare_ms <= kMaxStageMs) preparation = silence_prepare_ms;
  set(LatencyStage::preparation, preparation);
  if (provider == ProviderId::local) set(LatencyStage::asr, asr_ms(events));
  set(LatencyStage::cloud_request, pair_ms(events, "cloud_request_started", "cloud_request_finished"));
  set(LatencyStage::upload, pair_ms(events, "upload_started", "upload_finished"));
  if (outcome == LatencyOutcome::succeeded)
    set(LatencyStage::raw_availability, pair_ms(events, "stop_accepted", "raw_result_durable"));
  set(LatencyStage::insertion, pair_ms(events, "delivery_started", "paste_sent"));
  set(LatencyStage::stop_to_insertion, pair_ms(events, "stop_accepted", "paste_sent"));
  return stages;
}

void LatencyRegistry::reset_attempt(const Uuid& recording_id) {
  with_table([&](LatencyTable& table) {
    auto it = table.find(recording_id);
    if (it == table.end()) return;
    it->second.events.retain_if([](const LatencyEvent& e) { return is_latency_stage_name(e.stage); });
    std::erase_if(it->second.details, [](const auto& d) { return d.first != "mode"; });
  });
}

void LatencyRegistry::update_entry(const LatencyJob& job, const std::filesystem::path& latency_file) {
  try {
    reset_attempt(job.recording_id);
    std::optional<ModeKind> mode;
    with_table([&](LatencyTable& table) {
      auto it = table.find(job.recording_id);
      if (it == table.end()) return;
      if (auto value = it->second.detail("mode"))
        if (auto text = std::get_if<std::string_view>(value)) mode = mode_kind_from_name(*text);
    });
    if (!mode) mode = mode_from_file(*this, latency_file, job.id);

    LatencyRecord record;
    record.recording_id = job.recording_id;
    record.attempt_id = job.id;
    record.retry_of = job.retry_of;
    record.provider = job.selection.provider;
    record.model_sha256 = sha256_hex(job.selection.model);
    record.mode = mode.value_or(ModeKind::regular);
    PendingLatencyRecord entry{latency_file, std::move(record)};

    pending_.with([&](PendingLatencyTable& table) {
      if (table.size() >= kMaxPendingLatencyRecords && !table.contains(job.recording_id))
        table.erase(table.begin());  // the table keeps no age; any entry may give way
      table.insert_or_assign(job.recording_id, std::move(entry));
    });
  } catch (...) {
    // Bookkeeping never fails the job it measures.
  }
}

void LatencyRegistry::finish_record(const Uuid& recording_id) {
  try {
    std::optional<PendingLatencyRecord> copy;
    pending_.with([&](PendingLatencyTable& table) {
      if (auto it = table.find(recording_id); it != table.end()) copy = it->second;
    });
    if (!copy) return;
    LatencyRecord& record = copy->record;

    with_table([&](LatencyTable& table) {
      auto it = table.find(recording_id);
      if (it == table.end()) return;
      std::optional<std::uint64_t> silence;
      if (auto value = it->second.detail("silence_prepare_ms")) {
        if (auto ms = std::get_if<std::uint64_t>(value)) silence = *ms;
      }
      record.stages_ms = derive_latency_stages(it->second.events, silence, record.provider, record.outcome);
    });

    // Checked and given in one step, so that a removal of the record comes either before (and
    // nothing is written) or after the write.
    pending_.with([&](PendingLatencyTable& table) {
      auto it = table.find(recording_id);
      bool current =
          it != table.end() && it->second.record.attempt_id == record.attempt_id && it->second.path == copy->path;
      if (!current) return;  // replaced or removed meanwhile: that job's record is not ours to write
      writes_.post([this, path = copy->path, record = std::move(record)]() mutable {
        file_lock_.with([&](FileLockTag&) {
          auto loaded = load_file(path);
          auto& records = loaded.records;
          auto same_attempt = [&](const LatencyRecord& r) {
            return r.attempt_id == record.attempt_id && r.provider_attempt == record.provider_attempt;
          };
          if (auto earlier = std::find_if(records.begin(), records.end(), same_attempt); earlier != records.end())
            merge_earlier(record, *earlier);
          std::erase_if(records, same_attempt);
          records.push_back(std::move(record));
          if (records.size() > kMaxLatencyRecords)
            records.erase(records.begin(),
                          records.begin() + static_cast<std::ptrdiff_t>(records.size() - kMaxLatencyRecords));
          if (loaded.damaged && !set_damaged_latency_file_aside(path)) return;
          (void)write_file(path, records);
        });
      });
    });
  } catch (...) {
  }
}

void LatencyRegistry::append_record(const LatencyJob& job, const std::filesystem::path& latency_file) {
  bool current = false;
  pending_.with([&](PendingLatencyTable& table) {
    auto it = table.find(job.recording_id);
    current = it != table.end() && it->second.record.attempt_id == job.id;
  });
  if (!current) update_entry(job, latency_file);
}

void LatencyRegistry::begin_provider_attempt(const LatencyJob& job, std::uint64_t number) {
  pending_.with([&](PendingLatencyTable& table) {
    auto it = table.find(job.recording_id);
    if (it == table.end()) return;
    it->second.record.provider_attempt = number;
    it->second.record.warm = WarmState::unknown;
    it->second.record.outcome = LatencyOutcome::pending;
  });
}

void LatencyRegistry::set_warm(const Uuid& recording_id, WarmState warm) {
  pending_.with([&](PendingLatencyTable& table) {
    if (auto it = table.find(recording_id); it != table.end()) it->second.record.warm = warm;
  });
}

void LatencyRegistry::job_durable(const LatencyJob& job, const std::filesystem::path& latency_file) {
  append_record(job, latency_file);
  pending_.with([&](PendingLatencyTable& table) {
    if (auto it = table.find(job.recording_id); it != table.end())
      it->second.record.outcome = outcome_after_save(job.status);
  });
  finish_record(job.recording_id);
  if (job.status == LatencyJob::Status::queued) {
    reset_attempt(job.recording_id);
    mark(job.recording_id, "job_durable");
  }
}

}  // namespace quorin::api
