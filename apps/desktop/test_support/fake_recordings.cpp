#include "fake_recordings.h"

#include "fake_refusal.h"

namespace quorin::desktop::testing {

void FakeRecordings::put(api::Recording recording) {
  std::lock_guard lock(m_);
  recordings_.insert_or_assign(recording.metadata.id, std::move(recording));
}

api::ApiResult<std::vector<api::Recording>> FakeRecordings::recordings() const {
  std::lock_guard lock(m_);
  std::vector<api::Recording> out;
  for (const auto& [id, recording] : recordings_) out.push_back(recording);
  return out;
}

api::ApiResult<api::Recording> FakeRecordings::recording(const Uuid& id) const {
  std::lock_guard lock(m_);
  auto it = recordings_.find(id);
  if (it == recordings_.end()) return std::unexpected(refused(api::ErrorCode::recording_not_found, "Not found."));
  return it->second;
}

bool FakeRecordings::has_prepared_audio(const Uuid& id) const {
  std::lock_guard lock(m_);
  return recordings_.contains(id);
}

api::ApiResult<void> FakeRecordings::import_recording(api::RecordingAudioSource source) const {
  std::lock_guard lock(m_);
  api::Recording recording;
  recording.metadata = std::move(source.metadata);
  recordings_.insert_or_assign(recording.metadata.id, std::move(recording));
  return {};
}

api::ApiResult<void> FakeRecordings::delete_recording(const Uuid& id) const {
  std::lock_guard lock(m_);
  recordings_.erase(id);
  return {};
}

api::ApiResult<api::DeletedHistory> FakeRecordings::delete_history() const {
  std::lock_guard lock(m_);
  api::DeletedHistory deleted{recordings_.size(), 0};
  recordings_.clear();
  return deleted;
}

api::ApiResult<void> FakeRecordings::clear_storage(std::span<const Uuid> recording_ids, bool) const {
  std::lock_guard lock(m_);
  for (const auto& id : recording_ids) recordings_.erase(id);
  return {};
}

api::ApiResult<StorageUsage> FakeRecordings::storage_usage(const std::filesystem::path&,
                                                           const std::filesystem::path&) const {
  return usage;
}

}  // namespace quorin::desktop::testing
