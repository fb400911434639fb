#include "shell/tray/last_dictation.h"

#include <algorithm>

#include "lib/text.h"
#include "shell/core/service_values.h"

namespace quorin::desktop {

namespace {

// The succeeded writing mode's output for the job, trimmed; none without one.
std::optional<std::string> mode_result_text(const DeliveryPort* modes, const api::Job& job) {
  if (!modes) return std::nullopt;
  auto state = modes->delivery_state(job.id);
  if (!state || !state->live || state->live->state != api::LiveAttempt::State::succeeded) return std::nullopt;
  const auto text = api::trim_white_space(state->live->text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> last_dictation_from_job(const api::Job& job) {
  const auto& result = job.status.result;
  if (job.status.state != api::JobStatus::State::succeeded || !result) return std::nullopt;
  std::string raw(api::trim_white_space(result->transcript.raw_text));
  if (raw.empty()) return std::nullopt;
  std::string text = raw;
  if (auto processed = apply_vocabulary_text(result->transcript.raw_text, job.request.options.vocabulary)) {
    std::string applied(api::trim_white_space(*processed));
    if (!applied.empty()) text = std::move(applied);
  }
  return std::pair{std::move(raw), std::move(text)};
}

std::optional<LastDictation> dictation_of_job(const DeliveryPort* modes, const api::Job& job, std::string job_id,
                                              std::string session_id) {
  auto texts = last_dictation_from_job(job);
  if (!texts) return std::nullopt;
  LastDictation d{std::move(job_id), std::move(session_id), std::move(texts->first), std::move(texts->second),
                  static_cast<std::int64_t>(job.created_at_ms)};
  if (auto processed = mode_result_text(modes, job)) d.text = std::move(*processed);
  return d;
}

std::optional<LastDictation> reported_dictation(const JobsReader& jobs, const DeliveryPort* modes,
                                                const std::string& job_id, const std::string& session_id) {
  const auto id = Uuid::parse(job_id);
  if (!id) return std::nullopt;
  auto job = jobs.job(*id);
  if (!job) return std::nullopt;
  return dictation_of_job(modes, *job, job_id, session_id);
}

std::optional<std::optional<LastDictation>> newest_dictation(const JobsReader& jobs, const DeliveryPort* modes) {
  auto listed = jobs.jobs();
  if (!listed) return std::nullopt;
  std::ranges::stable_sort(*listed, {}, &api::Job::created_at_ms);
  for (auto it = listed->rbegin(); it != listed->rend(); ++it)
    if (auto d = dictation_of_job(modes, *it, it->id.str(), it->request.recording_id.str())) return d;
  return std::optional<LastDictation>();
}

}  // namespace quorin::desktop
