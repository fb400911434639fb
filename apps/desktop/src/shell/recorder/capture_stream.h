#pragma once
// Between the microphone and the recorder thread: blocks in the device's own sample format are
// turned into signed 16-bit samples on the audio thread and handed over without ever waiting.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorin/platform/audio_capture.h"

namespace quorin::desktop {

inline constexpr const char* kUnsupportedSampleFormat = "The microphone's default sample format is unsupported.";
inline constexpr const char* kCannotInitializeCapture = "Cannot initialize microphone capture.";

// Room for 512 blocks between one audio thread and the recorder thread; neither side waits.
// That is about 10 s of the sound server's 20 ms blocks: a periodic save flushes the disk five
// times, and while another program writes a lot each flush can take a second.
class AudioChannel {
 public:
  static constexpr std::size_t kCapacity = 512;
  // False when the recorder is a whole channel behind: the block is not taken.
  bool try_send(std::vector<std::int16_t>&& block);
  std::optional<std::vector<std::int16_t>> try_receive();

 private:
  std::array<std::vector<std::int16_t>, kCapacity> slots_;
  std::atomic<std::size_t> head_{0};  // next to receive
  std::atomic<std::size_t> tail_{0};  // next to send
};

// Set when the capture must end as interrupted; nothing clears it.
using StoppedFlag = std::shared_ptr<std::atomic<bool>>;

// Converts one block of `format` samples; false for 24-bit, which has no rule.
bool convert_samples(platform::SampleFormat format, std::span<const std::byte> block, std::vector<std::int16_t>& out);
bool format_supported(platform::SampleFormat format);

// The stream with callbacks that feed `channel` and set `stopped`; not started.
std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
    platform::AudioCapture& capture, const platform::AudioDevice& device, const platform::StreamConfig& config,
    std::shared_ptr<AudioChannel> channel, StoppedFlag stopped);

}  // namespace quorin::desktop
