#pragma once
// Microphones: the input devices, their default stream format, and an input stream that delivers
// interleaved blocks in the device's own sample format on a thread of the platform.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorin::platform {

enum class SampleFormat { i8, i16, i24, i32, i64, u8, u16, u32, u64, f32, f64 };

struct AudioDevice {
  std::string id;    // stable across runs
  std::string name;  // for people
  bool operator==(const AudioDevice&) const = default;
};

struct StreamConfig {
  std::uint32_t sample_rate{0};
  std::uint16_t channels{0};
  SampleFormat format{SampleFormat::i16};
  bool operator==(const StreamConfig&) const = default;
};

// A built input stream; dropping it stops the device and its callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> start() = 0;
};

struct InputCallbacks {
  // One block of interleaved samples in the stream's format; must not block.
  std::function<void(std::span<const std::byte>)> on_data;
  // The stream failed (for example, the device went away).
  std::function<void(std::string)> on_error;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  // Input devices only (never the monitors of outputs).
  virtual std::expected<std::vector<AudioDevice>, std::string> input_devices() = 0;
  virtual std::optional<AudioDevice> default_input() = 0;
  virtual std::expected<StreamConfig, std::string> default_config(const AudioDevice& device) = 0;
  // Builds the stream, not yet started.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const AudioDevice& device,
                                                                                      const StreamConfig& config,
                                                                                      InputCallbacks callbacks) = 0;
};

}  // namespace quorin::platform
