#pragma once
// The tray's last dictation: the texts of a finished job as the menu quotes and copies them,
// found from the page's last "success" or, once per run, by searching the job store.
#include <optional>
#include <string>
#include <utility>

#include "shell/core/ports/delivery_port.h"
#include "shell/core/ports/jobs_reader.h"
#include "shell/tray/tray_model.h"

namespace quorin::desktop {

// (raw_text, text): the transcript trimmed, and the same with the request's vocabulary applied;
// none unless the job succeeded with a transcript that is not only white space.
std::optional<std::pair<std::string, std::string>> last_dictation_from_job(const api::Job& job);

// The dictation of a job, its text replaced by the writing mode's result when there is one (none
// is looked for without `modes`).
std::optional<LastDictation> dictation_of_job(const DeliveryPort* modes, const api::Job& job, std::string job_id,
                                              std::string session_id);

// The job the page reported as succeeded; none when it is not in the store or has no text.
std::optional<LastDictation> reported_dictation(const JobsReader& jobs, const DeliveryPort* modes,
                                                const std::string& job_id, const std::string& session_id);

// The newest job of the store with a text. The outer none: the store could not be listed.
std::optional<std::optional<LastDictation>> newest_dictation(const JobsReader& jobs, const DeliveryPort* modes);

}  // namespace quorin::desktop
