#pragma once
// Other applications' playback and its volume, so that it can be lowered while the user dictates.
#include <expected>
#include <string>
#include <vector>

namespace quorin::platform {

struct PlaybackSession {
  std::string id;  // identifies the session across runs of the program
  float volume{1.0f};
};

class AudioDucking {
 public:
  virtual ~AudioDucking() = default;
  // The playback sessions of every other process, with their volume (0 to 1).
  virtual std::expected<std::vector<PlaybackSession>, std::string> sessions() = 0;
  virtual std::expected<void, std::string> set_volume(const std::string& session_id, float volume) = 0;
};

}  // namespace quorin::platform
