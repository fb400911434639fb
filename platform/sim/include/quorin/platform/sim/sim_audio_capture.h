#pragma once
// Simulated microphones: a device list and formats set by the test, and an input stream the test
// feeds with sample blocks (for example read from a WAV file) or fails.
#include <mutex>

#include "quorin/platform/audio_capture.h"

namespace quorin::platform::sim {

class SimAudioCapture final : public AudioCapture {
 public:
  SimAudioCapture();
  std::expected<std::vector<AudioDevice>, std::string> input_devices() override;
  std::optional<AudioDevice> default_input() override;
  std::expected<StreamConfig, std::string> default_config(const AudioDevice& device) override;
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const AudioDevice& device,
                                                                              const StreamConfig& config,
                                                                              InputCallbacks callbacks) override;

  // Test side. Every device has `config`; the first is the default; none: no microphone.
  void set_devices(std::vector<AudioDevice> devices, StreamConfig config);
  void fail_build(bool fail);
  // A block to the started stream, on the caller's thread as on the platform's capture thread.
  // False when no stream is running.
  bool feed(std::span<const std::byte> block);
  bool feed_samples(std::span<const std::int16_t> samples);
  // The running stream reports an error (the device went away).
  bool fail_stream(std::string error);
  bool streaming() const;

 private:
  struct Running;
  friend class SimInputStream;
  mutable std::mutex m_;
  std::vector<AudioDevice> devices_;
  StreamConfig config_;
  bool fail_build_{false};
  std::shared_ptr<Running> running_;
};

}  // namespace quorin::platform::sim
