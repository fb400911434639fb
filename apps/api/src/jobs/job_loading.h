#pragma once
// Reading every job record of the jobs folder.
#include <filesystem>
#include <string_view>
#include <vector>

#include "jobs/job.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/store.h"

namespace quorin::api {

// Every record file directly in `jobs_dir` whose name is a UUID with the extension "json", oldest
// created first (ties by id). A record that fails its strict reading is set aside as damaged and
// left out; a record under a name other than the canonical one of its id is moved to that name,
// or set aside when a record already holds it. Listing or reading failures answer the storage
// error.
ApiResult<std::vector<Job>> load_job_records(const std::filesystem::path& jobs_dir,
                                             const Clock& clock = Clock::system());

// The stem of a job record file name, or nothing when the name is not one.
std::optional<Uuid> job_record_file_id(std::string_view file_name);

}  // namespace quorin::api
