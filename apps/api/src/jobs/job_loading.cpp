#include "jobs/job_loading.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "lib/log.h"
#include "lib/store.h"
#include "limits/limits.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

std::string canonical_name(const Uuid& id) { return id.str() + ".json"; }

}  // namespace

std::optional<Uuid> job_record_file_id(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return std::nullopt;
  auto stem = name.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::nullopt;
  return Uuid::parse(stem);
}

ApiResult<std::vector<Job>> load_job_records(const fs::path& jobs_dir, const Clock& clock) {
  struct Entry {
    std::string name;
    bool canonical;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(jobs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    auto id = job_record_file_id(name);
    if (!id) continue;
    entries.push_back({name, name == canonical_name(*id)});
  }
  if (ec) return std::unexpected(storage_io_error(ec));
  // Names in canonical form go first, so a record under its own canonical name keeps it against
  // any other spelling of the same id.
  std::stable_partition(entries.begin(), entries.end(), [](const Entry& e) { return e.canonical; });

  std::vector<Job> jobs;
  jobs.reserve(entries.size());
  for (const auto& entry : entries) {
    auto path = jobs_dir / entry.name;
    auto text = read_file(path);
    if (!text) return std::unexpected(storage_io_error(text.error()));
    auto job = Job::deserialize(*text);
    if (!job) {
      auto aside = TRY(set_aside_damaged(path, clock.now_ms()));
      log::warn("Job record {} could not be read and was set aside as {}.", entry.name, aside.filename().string());
      continue;
    }
    if (entry.name != canonical_name(job->id)) {
      auto target = jobs_dir / canonical_name(job->id);
      int err = rename_no_replace(path, target);
      if (err == EEXIST) {
        auto aside = TRY(set_aside_damaged(path, clock.now_ms()));
        log::warn("Job record {} repeats an existing job and was set aside as {}.", entry.name,
                  aside.filename().string());
        continue;
      }
      if (err != 0) return std::unexpected(storage_io_error(std::error_code(err, std::generic_category())));
      TRY(sync_dir(jobs_dir));
      log::info("Job record {} was renamed to {}.", entry.name, target.filename().string());
    }
    jobs.push_back(std::move(*job));
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
    return std::tie(a.created_at_ms, a.id) < std::tie(b.created_at_ms, b.id);
  });
  return jobs;
}

}  // namespace quorin::api
