#pragma once
// Simulated playback of other applications, with volumes the test sets and reads.
#include <map>
#include <mutex>
#include <optional>

#include "quorin/platform/audio_ducking.h"

namespace quorin::platform::sim {

class SimAudioDucking final : public AudioDucking {
 public:
  std::expected<std::vector<PlaybackSession>, std::string> sessions() override;
  std::expected<void, std::string> set_volume(const std::string& session_id, float volume) override;

  // Test side: a session starts (or changes volume, as its user would) or ends.
  void play(std::string session_id, float volume);
  void stop(const std::string& session_id);
  std::optional<float> volume(const std::string& session_id) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, float> sessions_;
};

}  // namespace quorin::platform::sim
