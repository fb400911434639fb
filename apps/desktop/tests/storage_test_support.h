#pragma once
// Fixtures shared by the capture store's tests: deterministic audio, folder descriptions for
// golden comparisons, and small file helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/clock.h"
#include "lib/crypto.h"
#include "lib/uuid.h"
#include "storage/capture_store.h"
#include "test_support.h"

namespace quorin::desktop::storage::testing {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

inline Uuid id_of(std::string_view text) { return *Uuid::parse(text); }
inline const Uuid kFirst = id_of("0b9d7a7e-1c1a-4a55-9a0e-6c2d3f4e5a61");
inline const Uuid kSecond = id_of("5f0c8e2a-7d4b-4c1e-8f3a-2b6d9e0a1c72");
inline const Uuid kThird = id_of("9a1b2c3d-4e5f-4607-8819-2a3b4c5d6e7f");
inline constexpr std::uint64_t kCreatedAt = 1'717'000'000'000;

// A sawtooth per channel, different on each channel, continuing across calls through `start`.
inline Samples frames_of(std::uint64_t frames, std::uint16_t channels, std::uint64_t start = 0) {
  Samples s;
  s.reserve(frames * channels);
  for (std::uint64_t f = start; f < start + frames; ++f)
    for (std::uint16_t c = 0; c < channels; ++c)
      s.push_back(static_cast<std::int16_t>(static_cast<std::int64_t>((f * (37 + 11 * c)) % 4000) - 2000));
  return s;
}

using quorin::testing::read_text;
using quorin::testing::write_text;

// The first bytes only: some test files are sparse and gigabytes long.
inline std::string read_prefix(const fs::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

inline std::string header_text(std::uint64_t data_bytes, std::uint32_t rate, std::uint16_t channels) {
  auto h = audio::capture_wav_header(data_bytes, rate, channels);
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char v : bytes) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// The header split at its field boundaries, so a golden diff points at the field.
inline std::string describe_header(std::string_view header) {
  static const int widths[] = {4, 4, 4, 4, 4, 8, 8, 8, 4, 4, 4, 2, 2, 4, 4, 2, 2, 4, 4};
  std::string out;
  std::size_t at = 0;
  for (int w : widths) {
    if (at + std::size_t(w) > header.size()) break;
    if (at) out += ' ';
    out += hex(header.substr(at, std::size_t(w)));
    at += std::size_t(w);
  }
  return out;
}

// Every file of a capture folder: documents as text, audio as header fields and a digest.
inline std::string describe_folder(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) {
    std::string bytes = read_text(folder / name);
    out += name + " (" + std::to_string(bytes.size()) + " bytes)\n";
    if (name.ends_with(".json")) {
      out += "  " + bytes + "\n";
    } else if (name == "audio.wav") {
      out += "  header " + describe_header(std::string_view(bytes).substr(0, 80)) + "\n";
      out += "  data sha256 " + sha256_hex(bytes.size() > 80 ? bytes.substr(80) : std::string()) + "\n";
    } else {
      out += "  sha256 " + sha256_hex(bytes) + "\n";
    }
  }
  return out;
}

// Compares with apps/desktop/tests/golden/captures/<name>.txt; QUORIN_UPDATE_GOLDEN=1 rewrites it.
inline void expect_golden(const std::string& name, const std::string& actual) {
  const fs::path path = fs::path(QUORIN_SOURCE_DIR) / "apps/desktop/tests/golden/captures" / (name + ".txt");
  if (std::getenv("QUORIN_UPDATE_GOLDEN")) write_text(path, actual);
  EXPECT_EQ(actual, read_text(path)) << "golden " << path;
}

class CaptureStoreTest : public ::testing::Test {
 protected:
  CaptureStore store() const { return CaptureStore{dir_.path() / "native-recordings"}; }
  void SetUp() override { ASSERT_TRUE(open_recording_store(store().root)); }

  CaptureFiles create(const Uuid& id, std::uint32_t rate = 48000, std::uint16_t channels = 2) {
    auto files = create_recording(store(), id, "en", rate, channels, clock_);
    EXPECT_TRUE(files) << (files ? "" : files.error());
    return std::move(*files);
  }
  // A capture created and ended at once, at the clock's current time.
  void create_finished(const Uuid& id, std::string_view language = "en", bool interrupted = false) {
    auto files = create_recording(store(), id, language, 16000, 1, clock_);
    ASSERT_TRUE(files);
    ASSERT_TRUE(finish_prepared_audio(*files, interrupted));
  }
  fs::path folder(const Uuid& id) const { return recording_dir(store(), id); }
  Recording record(const Uuid& id) const {
    auto r = load_recording(store(), id, true);
    EXPECT_TRUE(r && *r);
    return **r;
  }

  quorin::testing::TempDir dir_;
  FakeClock clock_{kCreatedAt};
};

}  // namespace quorin::desktop::storage::testing
