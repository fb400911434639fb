#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "shell/recorder/capture_stream.h"

namespace quorin::desktop {
namespace {

using platform::SampleFormat;

template <class T>
std::int16_t convert(SampleFormat format, T sample) {
  std::byte bytes[sizeof(T)];
  std::memcpy(bytes, &sample, sizeof(T));
  std::vector<std::int16_t> out;
  EXPECT_TRUE(convert_samples(format, bytes, out));
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? 0 : out[0];
}

TEST(CaptureStreamTest, EverySampleFormatKeepsItsTopSixteenBits) {
  EXPECT_EQ(convert(SampleFormat::f32, 1.0f), 32767);
  EXPECT_EQ(convert(SampleFormat::f32, -1.0f), -32768);
  EXPECT_EQ(convert(SampleFormat::f32, 2.5f), 32767);
  EXPECT_EQ(convert(SampleFormat::f32, -0.99999f), -32767);
  EXPECT_EQ(convert(SampleFormat::f32, std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(convert(SampleFormat::f64, -1.0), -32768);
  EXPECT_EQ(convert(SampleFormat::u8, std::uint8_t{128}), 0);
  EXPECT_EQ(convert(SampleFormat::u8, std::uint8_t{0}), -32768);
  EXPECT_EQ(convert(SampleFormat::u8, std::uint8_t{255}), 32512);
  EXPECT_EQ(convert(SampleFormat::i8, std::int8_t{-128}), -32768);
  EXPECT_EQ(convert(SampleFormat::i32, std::int32_t{2147483647}), 32767);
  EXPECT_EQ(convert(SampleFormat::i32, std::int32_t{-1}), -1);
  EXPECT_EQ(convert(SampleFormat::i64, std::int64_t{-1}), -1);
  EXPECT_EQ(convert(SampleFormat::u16, std::uint16_t{0}), -32768);
  EXPECT_EQ(convert(SampleFormat::u32, std::uint32_t{0xFFFFFFFF}), 32767);
  EXPECT_EQ(convert(SampleFormat::u64, std::uint64_t{1} << 63), 0);
  std::vector<std::int16_t> out;
  std::byte three[3]{};
  EXPECT_FALSE(convert_samples(SampleFormat::i24, three, out));
}

TEST(CaptureStreamTest, ABlockPastTheChannelsRoomIsRefusedAndEarlierOnesStay) {
  AudioChannel channel;
  for (std::size_t i = 0; i < AudioChannel::kCapacity; ++i)
    ASSERT_TRUE(channel.try_send(std::vector<std::int16_t>{static_cast<std::int16_t>(i)}));
  EXPECT_FALSE(channel.try_send({99}));
  EXPECT_EQ(channel.try_receive(), std::vector<std::int16_t>{0});
  EXPECT_TRUE(channel.try_send({100}));
}

}  // namespace
}  // namespace quorin::desktop
