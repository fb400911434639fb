// The audio of a cloud request: conversion of saved WAV files to 16 kHz mono, the choice and
// checks of the body, and the streamed body that refuses audio which changed on disk.
#include <gtest/gtest.h>

#include <quorin/platform/file_io.h>

#include "cloud_support.h"
#include "latency/registry.h"
#include "providers/cloud/errors.h"
#include "providers/cloud/normalize.h"
#include "providers/cloud/upload_body.h"

namespace quorin::api::testing {
namespace {

std::vector<std::int16_t> samples_of(const std::string& pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

class CloudAudioTest : public ::testing::Test {
 protected:
  RecordingAudioSource saved(std::string_view bytes, std::string mime = "audio/wav") {
    return saved_recording(dir.path() / Uuid::generate_v4().str(), bytes, std::move(mime));
  }
  std::optional<std::string> converted(const RecordingAudioSource& audio) {
    auto result = cloud::normalize_audio(audio);
    EXPECT_TRUE(result);
    if (!result || !*result) return std::nullopt;
    auto& owned = **result;
    EXPECT_EQ(owned.source.prepared->pcm_path, owned.temp->path());
    EXPECT_TRUE(owned.temp->path().filename().string().starts_with(".cloud-"));
    std::string pcm = read_bytes(owned.source.prepared->pcm_path);
    EXPECT_EQ(pcm.size(), owned.source.prepared->pcm_bytes);
    return pcm;
  }
  TempDir dir;
  LatencyRegistry latency;
};

TEST_F(CloudAudioTest, PcmWavIsConvertedTo16kMono) {
  auto mono = ramp(16000);
  EXPECT_EQ(samples_of(converted(saved(wav_file(16000, 1, mono))).value()), mono);

  std::vector<std::int16_t> stereo;
  for (int i = 0; i < 1000; ++i)
    stereo.insert(stereo.end(), {static_cast<std::int16_t>(i), static_cast<std::int16_t>(i + 100)});
  auto mean = samples_of(converted(saved(wav_file(16000, 2, stereo))).value());
  ASSERT_EQ(mean.size(), 1000u);
  EXPECT_EQ(mean[10], 60);

  auto high = ramp(48000 * 2);  // one second of 48 kHz stereo
  EXPECT_EQ(converted(saved(wav_file(48000, 2, high)))->size(), 32000u);
  EXPECT_FALSE(has_working_files(dir.path()));  // every copy was dropped with its owner
}

TEST_F(CloudAudioTest, FilesThatAreNotConvertiblePcmWavAreLeftAlone) {
  auto pcm = ramp(800);
  std::string data_first = wav_file(16000, 1, pcm);
  std::string fmt = data_first.substr(12, 24), data = data_first.substr(36);
  data_first = data_first.substr(0, 12) + data + fmt;
  std::string cases[] = {
      wav_file(16000, 1, pcm, 8),
      wav_file(16000, 1, pcm, 24),
      wav_file(16000, 1, pcm, 32, 3),
      wav_file(16000, 33, ramp(33 * 10)),
      wav_file(7999, 1, pcm),
      data_first,
      mp3_bytes(2000),
      wav_file(16000, 2, ramp(3)),  // data not whole frames
  };
  for (const auto& bytes : cases) {
    auto result = cloud::normalize_audio(saved(bytes));
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result) << bytes.substr(0, 4);
  }
  auto longer = saved(wav_file(16000, 1, pcm));
  longer.metadata.byte_length -= 1;  // the file is one byte longer than its recording
  EXPECT_FALSE(*cloud::normalize_audio(longer));
  EXPECT_FALSE(has_working_files(dir.path()));
}

TEST_F(CloudAudioTest, Rf64WithDs64AndOddChunksAreWalked) {
  auto pcm = ramp(1000);
  std::string data(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  auto rf64 = [&](bool with_ds64) {
    std::string f = "RF64";
    put_le(f, 0xFFFFFFFF, 4);
    f += "WAVE";
    if (with_ds64) {
      f += "ds64";
      put_le(f, 28, 4);
      put_le(f, 0, 8);
      put_le(f, data.size(), 8);
      put_le(f, 0, 8);  // sample count
      put_le(f, 0, 4);  // table length
    }
    f += wav_file(16000, 1, {}).substr(12, 24);  // "fmt " chunk
    f += "LIST";
    put_le(f, 3, 4);
    f += std::string("abc") + '\0';  // odd size and its pad byte
    f += "data";
    put_le(f, 0xFFFFFFFF, 4);
    return f + data;
  };
  EXPECT_EQ(samples_of(converted(saved(rf64(true))).value()), pcm);
  EXPECT_FALSE(*cloud::normalize_audio(saved(rf64(false))));
}

TEST_F(CloudAudioTest, NormalizedPcmIsCappedAt256MiB) {
  UniqueFd fd(platform::open_file(dir.path() / "out.pcm", platform::open_flags::write | platform::open_flags::create));
  std::uint64_t total = 268'435'456 - 4;
  std::vector<std::int16_t> two(2), three(3);
  EXPECT_TRUE(cloud::write_pcm_samples(fd.get(), two, total));
  EXPECT_EQ(total, 268'435'456u);
  total -= 4;
  EXPECT_EQ(cloud::write_pcm_samples(fd.get(), three, total).error(), "Normalized PCM exceeds supported size.");
}

TEST_F(CloudAudioTest, PreparedCopyIsSentAsWavWhateverTheSavedType) {
  auto audio = saved(std::string("\x1A\x45\xDF\xA3") + random_bytes(500), "audio/webm");
  write_bytes(audio.audio_path.parent_path() / "prepared.pcm", random_bytes(3200));
  audio.prepared = PreparedAudioSource{audio.audio_path.parent_path() / "prepared.pcm", 3200};
  auto format = cloud::cloud_audio_format(ProviderId::openai, "audio/webm").value();
  auto body = cloud::prepare_upload_body(audio, format, 25'000'000, {}, latency).value();
  EXPECT_TRUE(body.prepared);
  EXPECT_EQ(body.format, cloud::kPreparedWav);
  EXPECT_EQ(body.total_length, 44u + 3200u);
  EXPECT_EQ(body.checkpoint_path, audio.audio_path.parent_path() / "audio.gemini-upload.json");
  const LatencyDetailValue* detail = nullptr;
  latency.with_table([&](LatencyTable& t) {
    if (auto it = t.find(audio.metadata.id); it != t.end()) detail = it->second.detail("cloud_upload");
  });
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(std::get<std::string_view>(*detail), "prepared_16k_mono");

  // The original is sent when no 16 kHz copy can be had, and must show its declared container.
  audio.prepared.reset();
  body = cloud::prepare_upload_body(audio, format, 25'000'000, {}, latency).value();
  EXPECT_FALSE(body.prepared);
  EXPECT_EQ(body.total_length, audio.metadata.byte_length);
  auto wrong = saved("OggS" + random_bytes(100), "audio/webm");
  EXPECT_EQ(cloud::prepare_upload_body(wrong, format, 25'000'000, {}, latency).error().message,
            "Audio container does not match its declared MIME type.");
}

TEST_F(CloudAudioTest, SavedAudioChecks) {
  auto format = cloud::cloud_audio_format(ProviderId::openai, "audio/wav").value();
  const ApiError mismatch =
      ApiError::permanent(ErrorCode::audio_not_saved, "Saved audio size does not match its manifest.");
  auto shorter = saved(mp3_bytes(100));
  shorter.metadata.byte_length = 101;
  EXPECT_EQ(cloud::prepare_upload_body(shorter, format, 25'000'000, {}, latency).error(), mismatch);
  shorter.metadata.byte_length = 30'000'000;
  EXPECT_EQ(cloud::prepare_upload_body(shorter, format, 25'000'000, {}, latency).error(), cloud::request_size_error());

  auto five = saved("RIFF\0", "audio/wav");
  EXPECT_EQ(cloud::prepare_upload_body(five, format, 25'000'000, {}, latency).error().code, ErrorCode::invalid_request);

  auto linked = saved(wav_file(16000, 1, ramp(100)));
  fs::rename(linked.audio_path, dir.path() / "elsewhere");
  fs::create_symlink(dir.path() / "elsewhere", linked.audio_path);
  EXPECT_EQ(cloud::prepare_upload_body(linked, format, 25'000'000, {}, latency).error(), mismatch);

  auto missing = saved("x");
  fs::remove(missing.audio_path);
  EXPECT_EQ(cloud::prepare_upload_body(missing, format, 25'000'000, {}, latency).error(),
            cloud::saved_audio_read_error());
}

TEST_F(CloudAudioTest, TrimmedCopiesAreUsedOnlyWhenWholeAndWithinTheLimit) {
  auto audio = saved(wav_file(16000, 1, ramp(16000)));
  auto format = cloud::cloud_audio_format(ProviderId::openai, "audio/wav").value();
  auto trimmed_to = [&](std::uint64_t bytes) -> cloud::SilenceRemover {
    return [&, bytes](const RecordingAudioSource& source, std::stop_token) -> ApiResult<cloud::OwnedAudio> {
      auto path = cloud::working_pcm_path(source.audio_path, "trim");
      write_bytes(path, "");
      fs::resize_file(path, bytes);
      cloud::OwnedAudio out{source, TempFile(path)};
      out.source.prepared = PreparedAudioSource{path, bytes};
      return out;
    };
  };
  EXPECT_EQ(cloud::prepare_upload_body(audio, format, 25'000'000, trimmed_to(1000), latency).value().total_length,
            1044u);
  // Odd or empty: the saved audio goes instead.
  EXPECT_FALSE(cloud::prepare_upload_body(audio, format, 25'000'000, trimmed_to(1001), latency).value().prepared);
  EXPECT_FALSE(cloud::prepare_upload_body(audio, format, 25'000'000, trimmed_to(0), latency).value().prepared);
  // Too large for the provider even though the saved audio would fit.
  EXPECT_EQ(cloud::prepare_upload_body(audio, format, 25'000'000, trimmed_to(25'000'002 - 44), latency).error(),
            cloud::request_size_error());
  cloud::SilenceRemover failing = [](const RecordingAudioSource&, std::stop_token) -> ApiResult<cloud::OwnedAudio> {
    return std::unexpected(cloud::saved_audio_read_error());
  };
  EXPECT_FALSE(cloud::prepare_upload_body(audio, format, 25'000'000, failing, latency).value().prepared);
  EXPECT_FALSE(has_working_files(audio.audio_path.parent_path()));
}

class UploadBodyTest : public CloudAudioTest {
 protected:
  cloud::UploadBody body_of(std::size_t n) {
    auto audio = saved(mp3_bytes(n), "audio/mpeg");
    path = audio.audio_path;
    cloud::UploadBody b;
    b.file = UniqueFd(platform::open_file(path, platform::open_flags::read));
    b.total_length = n;
    b.format = cloud::AudioFormat{"audio/mpeg", "mp3"};
    return b;
  }
  // The body's pieces, one per read.
  Result<std::vector<std::string>, std::string> pieces(HttpBodySource& source) {
    std::vector<std::string> out;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      auto n = TRY(source.read(buffer));
      if (n == 0) return out;
      out.emplace_back(buffer.data(), n);
    }
  }
  fs::path path;
};

TEST_F(UploadBodyTest, WrappedBodiesStreamBase64PiecesBetweenPrefixAndSuffix) {
  auto body = body_of(100'000);
  auto sized = cloud::saved_audio_body(body, std::pair<std::string, std::string>{"<", ">"}).value();
  auto got = pieces(*sized.source).value();
  std::vector<std::size_t> sizes;
  for (const auto& p : got) sizes.push_back(p.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 65536, 65536, 2264, 1}));
  std::string joined;
  for (const auto& p : got) joined += p;
  EXPECT_EQ(joined, "<" + base64_encode(read_bytes(path)) + ">");

  auto empty = body_of(0);
  auto wrapped_empty = cloud::saved_audio_body(empty, std::pair<std::string, std::string>{"<", ">"}).value();
  EXPECT_EQ(pieces(*wrapped_empty.source).value(), (std::vector<std::string>{"<", ">"}));
}

TEST_F(UploadBodyTest, SmallBodiesAreBufferedAndLargerOnesStreamed) {
  auto small = body_of(49'152);
  auto sized = cloud::saved_audio_body(small, std::nullopt).value();
  EXPECT_NE(dynamic_cast<cloud::MemorySource*>(sized.source.get()), nullptr);
  EXPECT_FALSE(small.file);  // taken by the body
  auto large = body_of(49'153);
  EXPECT_EQ(dynamic_cast<cloud::MemorySource*>(cloud::saved_audio_body(large, std::nullopt).value().source.get()),
            nullptr);
}

TEST_F(UploadBodyTest, AudioThatChangesAfterPreparationIsNeverSent) {
  auto append = [&](std::string_view bytes) { std::ofstream(path, std::ios::binary | std::ios::app) << bytes; };
  struct Case {
    std::string what;
    std::function<void()> change;
    bool verified;
    std::optional<std::string> error;
  } cases[] = {
      {"grew", [&] { append("!"); }, true, "Saved audio changed."},
      {"shrank", [&] { fs::resize_file(path, 99'999); }, true, "unexpected end of file"},
      {"rewritten", [&] { write_bytes(path, mp3_bytes(100'000, 9)); }, true, "Saved audio changed."},
      {"rewritten, unverified", [&] { write_bytes(path, mp3_bytes(100'000, 9)); }, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto body = body_of(100'000);
    if (c.verified) {
      ASSERT_TRUE(cloud::prepare_upload_digests(body, "Bearer k"));
    }
    c.change();
    auto sized = cloud::saved_audio_body(body, std::nullopt).value();
    auto drained = cloud::drain(*sized.source);
    if (c.error)
      EXPECT_EQ(drained.error(), *c.error) << c.what;
    else
      EXPECT_EQ(drained.value(), 100'000u) << c.what;
  }
  auto small = body_of(1000);
  ASSERT_TRUE(cloud::prepare_upload_digests(small, "Bearer k"));
  write_bytes(path, mp3_bytes(1000, 9));
  EXPECT_EQ(cloud::saved_audio_body(small, std::nullopt).error(), cloud::saved_audio_read_error());
}

TEST_F(UploadBodyTest, AStreamedBodyStartedAgainIsSentWholeAndVerifiedAgain) {
  auto body = body_of(100'000);
  ASSERT_TRUE(cloud::prepare_upload_digests(body, "Bearer k"));
  auto sized = cloud::saved_audio_body(body, std::nullopt).value();
  char part[1000];
  ASSERT_TRUE(sized.source->read(part));
  ASSERT_TRUE(sized.source->rewind());
  std::string first, second;
  EXPECT_EQ(cloud::drain(*sized.source, &first).value(), 100'000u);
  ASSERT_TRUE(sized.source->rewind());
  EXPECT_EQ(cloud::drain(*sized.source, &second).value(), 100'000u);
  EXPECT_EQ(first, read_bytes(path));
  EXPECT_EQ(second, first);
}

TEST_F(UploadBodyTest, DigestsCoverCredentialTypeAndBytes) {
  auto body = body_of(1000);
  auto identity = cloud::prepare_upload_digests(body, "key").value();
  Sha256 expected;
  expected.update(std::string_view("key"));
  expected.update(std::string_view("audio/mpeg"));
  expected.update(read_bytes(path));
  EXPECT_EQ(identity, expected.finish());
  Sha256 content;
  content.update(read_bytes(path));
  EXPECT_EQ(body.content_digest, content.finish());

  auto shorter = body_of(1000);
  fs::resize_file(path, 999);
  EXPECT_EQ(cloud::prepare_upload_digests(shorter, "key").error(), cloud::saved_audio_read_error());
  EXPECT_FALSE(shorter.content_digest);
}

}  // namespace
}  // namespace quorin::api::testing
