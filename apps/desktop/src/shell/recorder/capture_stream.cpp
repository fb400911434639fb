#include "shell/recorder/capture_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorin::desktop {

using platform::SampleFormat;

bool AudioChannel::try_send(std::vector<std::int16_t>&& block) {
  auto tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= kCapacity) return false;
  slots_[tail % kCapacity] = std::move(block);
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

std::optional<std::vector<std::int16_t>> AudioChannel::try_receive() {
  auto head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
  auto block = std::move(slots_[head % kCapacity]);
  head_.store(head + 1, std::memory_order_release);
  return block;
}

namespace {

template <class T>
T load(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class F>
std::int16_t from_float(F x) {
  if (std::isnan(x)) return 0;
  F scaled = std::clamp<F>(x * F(32768), F(-32768), F(32767));
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

std::size_t sample_size(SampleFormat f) {
  switch (f) {
    case SampleFormat::i8:
    case SampleFormat::u8:
      return 1;
    case SampleFormat::i16:
    case SampleFormat::u16:
      return 2;
    case SampleFormat::i24:
      return 3;
    case SampleFormat::i32:
    case SampleFormat::u32:
    case SampleFormat::f32:
      return 4;
    case SampleFormat::i64:
    case SampleFormat::u64:
    case SampleFormat::f64:
      return 8;
  }
  return 2;
}

std::int16_t convert_one(SampleFormat f, const std::byte* p) {
  switch (f) {
    case SampleFormat::i8:
      return static_cast<std::int16_t>(load<std::int8_t>(p) * 256);
    case SampleFormat::i16:
      return load<std::int16_t>(p);
    case SampleFormat::i32:
      return static_cast<std::int16_t>(load<std::int32_t>(p) >> 16);
    case SampleFormat::i64:
      return static_cast<std::int16_t>(load<std::int64_t>(p) >> 48);
    case SampleFormat::u8:
      return static_cast<std::int16_t>((int(load<std::uint8_t>(p)) - 128) * 256);
    case SampleFormat::u16:
      return static_cast<std::int16_t>(int(load<std::uint16_t>(p)) - 32768);
    case SampleFormat::u32:
      return static_cast<std::int16_t>(int(load<std::uint32_t>(p) >> 16) - 32768);
    case SampleFormat::u64:
      return static_cast<std::int16_t>(int(load<std::uint64_t>(p) >> 48) - 32768);
    case SampleFormat::f32:
      return from_float(load<float>(p));
    case SampleFormat::f64:
      return from_float(load<double>(p));
    case SampleFormat::i24:
      return 0;
  }
  return 0;
}

}  // namespace

bool format_supported(SampleFormat format) { return format != SampleFormat::i24; }

bool convert_samples(SampleFormat format, std::span<const std::byte> block, std::vector<std::int16_t>& out) {
  if (!format_supported(format)) return false;
  const std::size_t size = sample_size(format);
  const std::size_t count = block.size() / size;
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = convert_one(format, block.data() + i * size);
  return true;
}

std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
    platform::AudioCapture& capture, const platform::AudioDevice& device, const platform::StreamConfig& config,
    std::shared_ptr<AudioChannel> channel, StoppedFlag stopped) {
  if (!format_supported(config.format)) return std::unexpected(kUnsupportedSampleFormat);
  platform::InputCallbacks callbacks;
  callbacks.on_data = [format = config.format, channel, stopped](std::span<const std::byte> block) {
    if (stopped->load()) return;
    std::vector<std::int16_t> converted;
    convert_samples(format, block, converted);
    // The recorder is a whole channel behind: losing audio silently would be worse than ending.
    if (!channel->try_send(std::move(converted))) stopped->store(true);
  };
  callbacks.on_error = [stopped](std::string) { stopped->store(true); };
  auto stream = capture.build_input_stream(device, config, std::move(callbacks));
  if (!stream) return std::unexpected(kCannotInitializeCapture);
  return std::move(*stream);
}

}  // namespace quorin::desktop
