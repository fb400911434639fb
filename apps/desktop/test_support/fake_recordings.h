#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "shell/core/ports/recordings_port.h"

namespace quorin::desktop::testing {

class FakeRecordings final : public RecordingsPort {
 public:
  void put(api::Recording recording);
  std::uint64_t max_upload{0};
  StorageUsage usage;

  api::ApiResult<std::vector<api::Recording>> recordings() const override;
  api::ApiResult<api::Recording> recording(const Uuid& id) const override;
  bool has_prepared_audio(const Uuid& id) const override;
  std::uint64_t max_upload_bytes() const override { return max_upload; }
  api::ApiResult<void> import_recording(api::RecordingAudioSource source) const override;
  api::ApiResult<void> delete_recording(const Uuid& id) const override;
  api::ApiResult<api::DeletedHistory> delete_history() const override;
  api::ApiResult<void> clear_storage(std::span<const Uuid> recording_ids, bool history) const override;
  api::ApiResult<StorageUsage> storage_usage(const std::filesystem::path& models,
                                             const std::filesystem::path& state) const override;

 private:
  mutable std::mutex m_;
  mutable std::map<Uuid, api::Recording> recordings_;
};

}  // namespace quorin::desktop::testing
