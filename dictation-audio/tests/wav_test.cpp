#include "quorin/audio/wav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorin::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }

Bytes chunk(std::string_view id, const Bytes& body, std::uint32_t size) {
  Bytes b;
  put(b, id);
  put(b, size, 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes chunk(std::string_view id, const Bytes& body) { return chunk(id, body, static_cast<std::uint32_t>(body.size())); }

Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t align, std::uint16_t bits) {
  Bytes b;
  put(b, tag, 2);
  put(b, channels, 2);
  put(b, rate, 4);
  put(b, rate * align, 4);
  put(b, align, 2);
  put(b, bits, 2);
  return b;
}
Bytes pcm_fmt(std::uint16_t channels = 1, std::uint32_t rate = 16000) {
  return chunk("fmt ", fmt_body(1, channels, rate, static_cast<std::uint16_t>(2 * channels), 16));
}

Bytes wav(std::initializer_list<Bytes> chunks, std::string_view magic = "RIFF") {
  Bytes b;
  put(b, magic);
  put(b, 0, 4);  // never examined
  put(b, "WAVE");
  for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto v : bytes) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

TEST(ParseWavTest, ErrorTable) {
  const Bytes data4{1, 0, 2, 0};
  const Bytes ds64_body = [] {
    Bytes b;
    put(b, 0, 8);
    put(b, 4, 8);  // data size
    put(b, 1, 8);
    put(b, 0, 4);
    return b;
  }();
  struct Case {
    const char* name;
    Bytes input;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"11 bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, kNotWav},
      {"wrong magic", wav({pcm_fmt(), chunk("data", data4)}, "RIFX"), kNotWav},
      {"no WAVE",
       [] {
         Bytes b = wav({pcm_fmt()});
         b[8] = 'X';
         return b;
       }(),
       kNotWav},
      {"header only", wav({}), kWavMissingAudio},
      {"19 bytes",
       [] {
         Bytes b = wav({});
         b.resize(19, 0);
         return b;
       }(),
       kWavMissingAudio},
      {"chunks end without data", wav({pcm_fmt()}), kWavMissingAudio},
      {"too few bytes for the next header",
       [] {
         Bytes b = wav({pcm_fmt()});
         b.resize(b.size() + 7, 0);
         return b;
       }(),
       kWavMissingAudio},
      {"odd chunk's pad byte missing", wav({pcm_fmt(), chunk("LIST", Bytes{1})}), kWavMissingAudio},
      {"data 0xFFFFFFFF without ds64", wav({pcm_fmt(), chunk("data", data4, 0xFFFFFFFF)}), kRf64MissingDs64},
      {"data 0xFFFFFFFF without ds64, RF64", wav({pcm_fmt(), chunk("data", data4, 0xFFFFFFFF)}, "RF64"),
       kRf64MissingDs64},
      {"ds64 size past 64 bits",
       [&] {
         Bytes body = ds64_body;
         for (int i = 8; i < 16; ++i) body[std::size_t(i)] = 0xFF;
         return wav({chunk("ds64", body), pcm_fmt(), chunk("data", data4, 0xFFFFFFFF)}, "RF64");
       }(),
       kWavSizeOverflow},
      {"data longer than the input", wav({pcm_fmt(), chunk("data", data4, 6)}), kTruncatedChunk},
      {"other chunk longer than the input", wav({chunk("LIST", Bytes{1, 2}, 100)}), kTruncatedChunk},
      {"float", wav({chunk("fmt ", fmt_body(3, 1, 16000, 2, 16)), chunk("data", data4)}), kUnsupportedWavFormat},
      {"24 bits", wav({chunk("fmt ", fmt_body(1, 1, 16000, 3, 24)), chunk("data", data4)}), kUnsupportedWavFormat},
      {"0 channels", wav({chunk("fmt ", fmt_body(1, 0, 16000, 0, 16)), chunk("data", data4)}), kUnsupportedWavFormat},
      {"33 channels", wav({chunk("fmt ", fmt_body(1, 33, 16000, 66, 16)), chunk("data", data4)}),
       kUnsupportedWavFormat},
      {"7999 Hz", wav({chunk("fmt ", fmt_body(1, 1, 7999, 2, 16)), chunk("data", data4)}), kUnsupportedWavFormat},
      {"384001 Hz", wav({chunk("fmt ", fmt_body(1, 1, 384001, 2, 16)), chunk("data", data4)}), kUnsupportedWavFormat},
      {"block align 3 for mono", wav({chunk("fmt ", fmt_body(1, 1, 16000, 3, 16)), chunk("data", data4)}),
       kUnsupportedWavFormat},
      {"bad fmt after a good one", wav({pcm_fmt(), chunk("fmt ", fmt_body(3, 1, 16000, 2, 16)), chunk("data", data4)}),
       kUnsupportedWavFormat},
      {"data before fmt", wav({chunk("data", data4), pcm_fmt()}), kWavMissingFormat},
      {"short fmt is skipped", wav({chunk("fmt ", Bytes(14, 0)), chunk("data", data4)}), kWavMissingFormat},
      {"half a stereo frame", wav({pcm_fmt(2), chunk("data", Bytes{1, 0, 2, 0, 3, 0})}), kIncompleteWavFrame},
      {"odd byte count", wav({pcm_fmt(1), chunk("data", Bytes{1, 0, 2}), Bytes{0}}), kIncompleteWavFrame},
  };
  for (const auto& c : cases) {
    auto r = parse_wav(c.input);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(ParseWavTest, ReadsClassicFilesAndSkipsOtherChunks) {
  const Bytes data{1, 0, 2, 0, 3, 0, 4, 0};
  struct Case {
    const char* name;
    Bytes input;
    std::uint16_t channels;
  };
  const std::vector<Case> cases = {
      {"44-byte header", wav({pcm_fmt(2, 44100), chunk("data", data)}), 2},
      {"odd LIST with its pad byte", wav({chunk("LIST", Bytes{9, 9, 9, 0}, 3), pcm_fmt(2, 44100), chunk("data", data)}),
       2},
      {"short ds64 skipped, later fmt wins",
       wav({chunk("ds64", Bytes(20, 0)), pcm_fmt(1, 8000), pcm_fmt(2, 44100), chunk("data", data)}), 2},
      {"fmt extension ignored",
       wav({chunk("fmt ",
                  [] {
                    Bytes b = fmt_body(1, 4, 44100, 8, 16);
                    put(b, 0, 2);
                    return b;
                  }()),
            chunk("data", data)}),
       4},
      {"nothing read after data", wav({pcm_fmt(2, 44100), chunk("data", data), Bytes{'j', 'u', 'n', 'k', 0xFF}}), 2},
  };
  for (const auto& c : cases) {
    auto r = parse_wav(c.input);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(r->sample_rate, 44100u) << c.name;
    EXPECT_EQ(r->channels, c.channels) << c.name;
    ASSERT_EQ(r->data.size(), data.size()) << c.name;
    EXPECT_EQ(Bytes(r->data.begin(), r->data.end()), data) << c.name;
    EXPECT_GE(r->data.data(), c.input.data());  // a view, not a copy
    EXPECT_LT(r->data.data(), c.input.data() + c.input.size());
  }
}

// Golden bytes on both sides of the RIFF/RF64 switch, and of a new 48 kHz stereo capture.
TEST(CaptureHeaderTest, GoldenBytesAtTheRf64Boundary) {
  EXPECT_EQ(hex(capture_wav_header(0, 48000, 2)),
            "52494646"
            "48000000"
            "57415645"
            "4a554e4b"
            "1c000000"
            "4800000000000000"
            "0000000000000000"
            "0000000000000000"
            "00000000"
            "666d7420"
            "10000000"
            "0100"
            "0200"
            "80bb0000"
            "00ee0200"
            "0400"
            "1000"
            "64617461"
            "00000000");
  EXPECT_EQ(hex(capture_wav_header(4294967223, 48000, 2)),
            "52494646"
            "ffffffff"
            "57415645"
            "4a554e4b"
            "1c000000"
            "ffffffff00000000"
            "b7ffffff00000000"
            "edffff3f00000000"
            "00000000"
            "666d7420"
            "10000000"
            "0100"
            "0200"
            "80bb0000"
            "00ee0200"
            "0400"
            "1000"
            "64617461"
            "b7ffffff");
  EXPECT_EQ(hex(capture_wav_header(4294967224, 16000, 1)),
            "52463634"
            "ffffffff"
            "57415645"
            "64733634"
            "1c000000"
            "0000000001000000"
            "b8ffffff00000000"
            "dcffff7f00000000"
            "00000000"
            "666d7420"
            "10000000"
            "0100"
            "0100"
            "803e0000"
            "007d0000"
            "0200"
            "1000"
            "64617461"
            "ffffffff");
}

TEST(CaptureHeaderTest, BothFormsParse) {
  const Bytes data{1, 0, 2, 0, 3, 0, 4, 0};
  auto riff = capture_wav_header(data.size(), 48000, 2);
  Bytes classic(riff.begin(), riff.end());
  classic.insert(classic.end(), data.begin(), data.end());
  auto a = parse_wav(classic);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->data.size(), 8u);
  EXPECT_EQ(a->data.data(), classic.data() + 80);

  // The RF64 form with its ds64 sizes shrunk to what the buffer holds.
  auto big = capture_wav_header(kRf64DataThreshold, 48000, 2);
  Bytes rf64(big.begin(), big.end());
  for (int i = 0; i < 8; ++i) rf64[std::size_t(28 + i)] = i == 0 ? 8 : 0;
  rf64.insert(rf64.end(), data.begin(), data.end());
  auto b = parse_wav(rf64);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->sample_rate, 48000u);
  EXPECT_EQ(b->channels, 2);
  EXPECT_EQ(Bytes(b->data.begin(), b->data.end()), data);
}

}  // namespace
}  // namespace quorin::audio
