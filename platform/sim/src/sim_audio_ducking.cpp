#include "quorin/platform/sim/sim_audio_ducking.h"

namespace quorin::platform::sim {

std::expected<std::vector<PlaybackSession>, std::string> SimAudioDucking::sessions() {
  std::lock_guard lock(m_);
  std::vector<PlaybackSession> out;
  for (const auto& [id, volume] : sessions_) out.push_back({id, volume});
  return out;
}

std::expected<void, std::string> SimAudioDucking::set_volume(const std::string& session_id, float volume) {
  std::lock_guard lock(m_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::unexpected("The audio session has ended.");
  it->second = volume;
  return {};
}

void SimAudioDucking::play(std::string session_id, float volume) {
  std::lock_guard lock(m_);
  sessions_[std::move(session_id)] = volume;
}

void SimAudioDucking::stop(const std::string& session_id) {
  std::lock_guard lock(m_);
  sessions_.erase(session_id);
}

std::optional<float> SimAudioDucking::volume(const std::string& session_id) const {
  std::lock_guard lock(m_);
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace quorin::platform::sim
