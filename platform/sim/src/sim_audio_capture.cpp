#include "quorin/platform/sim/sim_audio_capture.h"

#include <algorithm>

namespace quorin::platform::sim {

struct SimAudioCapture::Running {
  InputCallbacks callbacks;
};

// Started, it is the capture's running stream until it is dropped.
class SimInputStream final : public InputStream {
 public:
  SimInputStream(SimAudioCapture& owner, InputCallbacks callbacks)
      : owner_(owner), running_(std::make_shared<SimAudioCapture::Running>(std::move(callbacks))) {}
  ~SimInputStream() override {
    std::lock_guard lock(owner_.m_);
    if (owner_.running_ == running_) owner_.running_.reset();
  }
  std::expected<void, std::string> start() override {
    std::lock_guard lock(owner_.m_);
    owner_.running_ = running_;
    return {};
  }

 private:
  SimAudioCapture& owner_;
  std::shared_ptr<SimAudioCapture::Running> running_;
};

SimAudioCapture::SimAudioCapture()
    : devices_{{"sim-microphone", "Simulated microphone"}}, config_{16000, 1, SampleFormat::i16} {}

std::expected<std::vector<AudioDevice>, std::string> SimAudioCapture::input_devices() {
  std::lock_guard lock(m_);
  return devices_;
}

std::optional<AudioDevice> SimAudioCapture::default_input() {
  std::lock_guard lock(m_);
  if (devices_.empty()) return std::nullopt;
  return devices_.front();
}

std::expected<StreamConfig, std::string> SimAudioCapture::default_config(const AudioDevice& device) {
  std::lock_guard lock(m_);
  if (std::ranges::find(devices_, device) == devices_.end()) return std::unexpected("The microphone is gone.");
  return config_;
}

std::expected<std::unique_ptr<InputStream>, std::string> SimAudioCapture::build_input_stream(const AudioDevice& device,
                                                                                             const StreamConfig& config,
                                                                                             InputCallbacks callbacks) {
  {
    std::lock_guard lock(m_);
    if (fail_build_ || std::ranges::find(devices_, device) == devices_.end() || config != config_)
      return std::unexpected("The microphone could not be opened.");
  }
  return std::make_unique<SimInputStream>(*this, std::move(callbacks));
}

void SimAudioCapture::set_devices(std::vector<AudioDevice> devices, StreamConfig config) {
  std::lock_guard lock(m_);
  devices_ = std::move(devices);
  config_ = config;
}

void SimAudioCapture::fail_build(bool fail) {
  std::lock_guard lock(m_);
  fail_build_ = fail;
}

bool SimAudioCapture::feed(std::span<const std::byte> block) {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(m_);
    running = running_;
  }
  if (!running) return false;
  if (running->callbacks.on_data) running->callbacks.on_data(block);
  return true;
}

bool SimAudioCapture::feed_samples(std::span<const std::int16_t> samples) { return feed(std::as_bytes(samples)); }

bool SimAudioCapture::fail_stream(std::string error) {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(m_);
    running = running_;
  }
  if (!running) return false;
  if (running->callbacks.on_error) running->callbacks.on_error(std::move(error));
  return true;
}

bool SimAudioCapture::streaming() const {
  std::lock_guard lock(m_);
  return running_ != nullptr;
}

}  // namespace quorin::platform::sim
