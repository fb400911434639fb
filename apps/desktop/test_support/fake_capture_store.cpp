#include "fake_capture_store.h"

namespace quorin::desktop::testing {

void FakeCaptureStore::put(const Uuid& id, std::string audio) {
  std::lock_guard lock(m_);
  audio_.insert_or_assign(id, std::move(audio));
}

void FakeCaptureStore::put_preview(const Uuid& id, std::string audio) {
  std::lock_guard lock(m_);
  previews_.insert_or_assign(id, std::move(audio));
}

std::expected<void, std::string> FakeCaptureStore::settle_captures() { return {}; }

std::expected<std::vector<Uuid>, std::string> FakeCaptureStore::list_recording_ids() {
  std::lock_guard lock(m_);
  std::vector<Uuid> ids;
  for (const auto& [id, audio] : audio_) ids.push_back(id);
  return ids;
}

std::expected<std::string, std::string> FakeCaptureStore::read_recording_audio(const Uuid& id,
                                                                               std::uint64_t max_bytes) {
  std::lock_guard lock(m_);
  auto it = audio_.find(id);
  if (it == audio_.end() || it->second.size() > max_bytes) return std::unexpected(kCaptureStorageFailed);
  return it->second;
}

std::expected<std::string, std::string> FakeCaptureStore::read_preview_audio(const Uuid& id) {
  std::lock_guard lock(m_);
  auto it = previews_.find(id);
  if (it == previews_.end()) return std::unexpected(kCaptureStorageFailed);
  return it->second;
}

}  // namespace quorin::desktop::testing
