#include "quorin/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace quorin::audio {
namespace {

using Samples = std::vector<std::int16_t>;

Resampler make(std::uint32_t rate, std::uint16_t channels) {
  auto r = Resampler::create(rate, channels);
  EXPECT_TRUE(r.has_value()) << rate << " Hz, " << channels << " channels";
  return std::move(*r);
}

Samples noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  Samples s(count);
  for (auto& v : s) v = static_cast<std::int16_t>(d(gen));
  return s;
}

Samples convert(std::uint32_t rate, std::uint16_t channels, const Samples& in) {
  auto r = make(rate, channels);
  Samples out;
  EXPECT_TRUE(r.push(in, out));
  EXPECT_TRUE(r.finish(out));
  return out;
}

// Outputs that may be emitted once `frames` frames have arrived: sample i needs frame
// floor(rate * i / 16000) + H.
std::uint64_t streamable(std::uint32_t rate, std::uint64_t h, std::uint64_t frames) {
  std::uint64_t i = 0;
  while (i < frames * 16000 / rate && rate * i / 16000 + h < frames) ++i;
  return i;
}

TEST(ResamplerTest, AcceptsOnlySupportedRatesAndChannelCounts) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    bool ok;
  };
  for (auto c : {Case{7999, 1, false}, Case{384001, 1, false}, Case{16000, 0, false}, Case{16000, 33, false},
                 Case{8000, 1, true}, Case{384000, 32, true}}) {
    auto r = Resampler::create(c.rate, c.channels);
    EXPECT_EQ(r.has_value(), c.ok) << c.rate << " Hz, " << c.channels;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "unsupported sample rate or channel count");
    }
  }
}

TEST(ResamplerTest, FilterBankSizeFollowsTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t half_width;
    std::uint32_t phases;
  };
  for (auto c :
       {Case{8000, 32, 2}, Case{11025, 32, 256}, Case{22050, 32, 256}, Case{32000, 32, 1}, Case{44100, 32, 160},
        Case{48000, 32, 1}, Case{96000, 64, 1}, Case{192000, 128, 1}, Case{384000, 256, 1}}) {
    auto r = make(c.rate, 1);
    EXPECT_EQ(r.half_width(), c.half_width) << c.rate;
    EXPECT_EQ(r.phase_count(), c.phases) << c.rate;
  }
}

TEST(ResamplerTest, SixteenKilohertzPassesFrameMeansThrough) {
  Samples mono = noise(1001, 1);
  EXPECT_EQ(convert(16000, 1, mono), mono);
  // Halves round away from zero; full scale stays in range.
  EXPECT_EQ(convert(16000, 2, {1, 2, -1, -2, 32767, 32767, -32768, -32768}), (Samples{2, -2, 32767, -32768}));
  auto r = make(16000, 2);
  Samples out;
  ASSERT_TRUE(r.push(Samples{5}, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(r.push(Samples{6}, out));
  EXPECT_EQ(out, Samples{6});
}

// Whatever the split into pushes (frames cut in two included), the output is the same samples,
// exactly floor(N * 16000 / rate) of them, and while streaming the converter emits every sample
// whose filter span has arrived: it lags exactly H input frames.
TEST(ResamplerTest, OutputDoesNotDependOnHowTheInputIsSplit) {
  std::mt19937 gen(20240607);
  struct Format {
    std::uint32_t rate;
    std::uint16_t channels;
  };
  for (auto f : {Format{8000, 1}, Format{11025, 2}, Format{16000, 3}, Format{22050, 1}, Format{44100, 2},
                 Format{48000, 2}, Format{96000, 1}, Format{384000, 5}}) {
    for (int trial = 0; trial < 4; ++trial) {
      const std::uint64_t frames = std::uniform_int_distribution<std::uint64_t>(0, 3 * f.rate / 10)(gen);
      Samples input = noise(frames * f.channels, static_cast<std::uint32_t>(gen()));
      Samples whole = convert(f.rate, f.channels, input);
      ASSERT_EQ(whole.size(), frames * 16000 / f.rate) << f.rate << " Hz, " << frames << " frames";

      auto r = make(f.rate, f.channels);
      Samples pieces;
      std::size_t at = 0;
      while (at < input.size()) {
        std::size_t len = std::uniform_int_distribution<std::size_t>(0, 3 * f.channels + 700)(gen);
        len = std::min(len, input.size() - at);
        ASSERT_TRUE(r.push(std::span(input).subspan(at, len), pieces));
        at += len;
        const std::uint64_t arrived = at / f.channels;
        const std::uint64_t expected = f.rate == 16000 ? arrived : streamable(f.rate, r.half_width(), arrived);
        ASSERT_EQ(pieces.size(), expected) << f.rate << " Hz after " << arrived << " frames";
        ASSERT_LE(r.history_size(), 2 * r.half_width() + 1 + f.rate / 16000 + 1);
      }
      ASSERT_TRUE(r.finish(pieces));
      EXPECT_EQ(pieces, whole) << f.rate << " Hz, trial " << trial;
    }
  }
}

TEST(ResamplerTest, FirstOutputNeedsHalfWidthFramesOfLookahead) {
  auto r = make(48000, 1);
  Samples out;
  ASSERT_TRUE(r.push(Samples(32, 100), out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(r.push(Samples{100}, out));
  EXPECT_EQ(out.size(), 1u);
  // 48000 stereo frames leave the last 32 frames' outputs for finish.
  auto s = make(48000, 2);
  Samples second;
  ASSERT_TRUE(s.push(Samples(96000, 7), second));
  EXPECT_EQ(second.size(), 15990u);
  ASSERT_TRUE(s.finish(second));
  EXPECT_EQ(second.size(), 16000u);
  EXPECT_EQ(convert(44100, 1, Samples(44100, 1)).size(), 16000u);
}

TEST(ResamplerTest, ConstantSignalKeepsItsLevelAwayFromTheEnds) {
  for (std::uint32_t rate : {8000u, 44100u, 48000u, 96000u}) {
    Samples out = convert(rate, 2, Samples(2 * rate / 2, 1000));  // half a second
    ASSERT_EQ(out.size(), 8000u);
    for (std::size_t i = 70; i + 70 < out.size(); ++i) ASSERT_EQ(out[i], 1000) << rate << " Hz at " << i;
    // Silence outside the stream: the first sample sits on the edge, below the level; the last
    // one, a few frames inside, rings off it.
    EXPECT_LT(out.front(), 1000) << rate;
    EXPECT_NE(out.back(), 1000) << rate;
  }
}

double tone_level(std::uint32_t rate, double hz) {
  Samples in(rate);  // one second, amplitude 10000
  for (std::size_t n = 0; n < in.size(); ++n)
    in[n] = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * hz * double(n) / rate)));
  Samples out = convert(rate, 1, in);
  double sum = 0;
  for (std::size_t i = 1000; i < 15000; ++i) sum += double(out[i]) * out[i];
  return std::sqrt(sum / 14000) * std::numbers::sqrt2;
}

TEST(ResamplerTest, PassesSpeechBandAndRemovesWhatWouldAlias) {
  for (std::uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
    EXPECT_NEAR(tone_level(rate, 1000), 10000, 60) << rate;
    EXPECT_NEAR(tone_level(rate, 5000), 10000, 100) << rate;
    EXPECT_LT(tone_level(rate, 10000), 100) << rate;  // above the 8 kHz output Nyquist
  }
}

// A direct evaluation of each output sample, without streaming state, against the converter:
// guards the bookkeeping of the kept frames at both ends of the stream.
TEST(ResamplerTest, MatchesDirectEvaluation) {
  const std::uint32_t rate = 44100;
  Samples in = noise(5000, 9);
  Samples out = convert(rate, 1, in);
  auto r = make(rate, 1);
  const double h = double(r.half_width());
  const std::uint64_t phases = r.phase_count();
  const double fc = 0.45 * 16000.0 / rate;
  ASSERT_EQ(out.size(), 5000u * 16000 / rate);
  for (std::uint64_t i = 0; i < out.size(); ++i) {
    std::uint64_t c = rate * i / 16000;
    double u = double(phases * ((rate * i) % 16000) / 16000) / double(phases);
    std::vector<double> taps;
    double norm = 0;
    for (int k = 0; k <= 2 * int(h); ++k) {
      double x = k - h - u;
      double w = 0.42 + 0.5 * std::cos(std::numbers::pi * x / h) + 0.08 * std::cos(2 * std::numbers::pi * x / h);
      double s = std::abs(x) < 1e-12 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
      taps.push_back(std::abs(x) >= h ? 0.0 : w * s);
      norm += taps.back();
    }
    double y = 0;
    for (int k = 0; k <= 2 * int(h); ++k) {
      std::int64_t n = std::int64_t(c) - std::int64_t(h) + k;
      if (n >= 0 && n < std::int64_t(in.size())) y += taps[std::size_t(k)] / norm * in[std::size_t(n)];
    }
    ASSERT_NEAR(out[i], std::clamp(std::round(y), -32768.0, 32767.0), 1.0) << i;
  }
}

TEST(ResamplerTest, FinishAndPushFollowTheStreamLifecycle) {
  auto r = make(48000, 2);
  Samples out;
  ASSERT_TRUE(r.push(Samples(301, 5), out));
  auto pending = r.finish(out);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), "incomplete channel frame");
  EXPECT_FALSE(r.finished());
  ASSERT_TRUE(r.push(Samples{5}, out));
  ASSERT_TRUE(r.finish(out));
  EXPECT_EQ(out.size(), 151u / 3);

  const std::size_t done = out.size();
  auto late = r.push(Samples{1, 2}, out);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "resampler already finalized");
  EXPECT_TRUE(r.finish(out));
  EXPECT_EQ(out.size(), done);
  EXPECT_EQ(r.input_frames(), 151u);
}

}  // namespace
}  // namespace quorin::audio
