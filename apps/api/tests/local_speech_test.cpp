// Speech decisions, windows and silence trimming of 16 kHz PCM, with a scripted detector for
// the rules and the built-in detector on synthesised speech.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <quorin/audio/wav.h>

#include "latency/registry.h"
#include "local_stt/silence.h"
#include "local_support.h"

namespace quorin::api::testing {
namespace {

namespace fs = std::filesystem;

ByteView view(const std::string& s) { return bytes_of(s); }

TEST(LocalSpeech, QuietWindowsAndTails) {
  EXPECT_TRUE(is_quiet_window(view(""), scripted_vad({})));
  EXPECT_TRUE(is_quiet_window(view(pcm_silence(2048)), scripted_vad({}, 1.0F)));
  EXPECT_FALSE(is_quiet_window(view(std::string(3, '\0')), scripted_vad({})));
  // One loud frame of energy exactly n × 262,144 (every sample 512) is not quiet.
  EXPECT_FALSE(is_quiet_window(view(pcm_of(std::vector<std::int16_t>(256, 512))), scripted_vad({})));
  EXPECT_TRUE(is_quiet_window(view(pcm_of(std::vector<std::int16_t>(256, 511))), scripted_vad({})));
  EXPECT_FALSE(is_quiet_window(view(pcm_hiss(4096)), scripted_vad({0.1F, NAN})));

  // Context of 40 frames, speech in the first four; the tail starts at `start`.
  const std::string buffer = pcm_hiss(40 * 512);
  auto tail = [&](std::vector<float> script, std::uint64_t start) {
    return is_quiet_tail(view(buffer), buffer.size(), start, scripted_vad(std::move(script)));
  };
  EXPECT_TRUE(tail({0.9F, 0.9F, 0.9F, 0.9F}, 4 * 512 + 5'120));
  EXPECT_FALSE(tail({0.9F, 0.9F, 0.9F, 0.9F}, 4 * 512 + 5'119));
  EXPECT_FALSE(tail({0.9F, 0.9F, 0.9F}, 4 * 512 + 5'120)) << "three speech frames are not enough";
  std::string zero_tail = pcm_tone(4096) + pcm_silence(4096);
  EXPECT_TRUE(is_quiet_tail(view(zero_tail), zero_tail.size(), 4096, scripted_vad({}, 1.0F)));
  // One sample of magnitude 328 in the trailing partial frame.
  std::string partial = buffer + pcm_of({0, 328});
  EXPECT_FALSE(is_quiet_tail(view(partial), partial.size(), 4 * 512 + 5'120, scripted_vad({0.9F, 0.9F, 0.9F, 0.9F})));
}

TEST(LocalSpeech, PlansAndCuts) {
  // No detector speech and no zero run: short chunks stay whole, long ones are cut at 448,000.
  EXPECT_EQ(plan_speech_windows(view(pcm_hiss(300)), scripted_vad({})), (std::vector<PcmWindow>{{0, 300}}));
  EXPECT_EQ(plan_speech_windows(view(pcm_hiss(454'398)), scripted_vad({})), (std::vector<PcmWindow>{{0, 454'398}}));
  EXPECT_EQ(plan_speech_windows(view(pcm_hiss(454'400)), scripted_vad({})),
            (std::vector<PcmWindow>{{0, 448'000}, {448'000, 454'400}}));
  // A 300 ms zero run starting at 2 s cuts 100 ms into it; one starting at 1.9 s never does.
  auto with_gap = [](std::uint64_t at) { return pcm_hiss(at) + pcm_silence(9'600) + pcm_hiss(100'000); };
  auto at_two = with_gap(64'000);
  EXPECT_EQ(plan_speech_windows(view(at_two), scripted_vad({})),
            (std::vector<PcmWindow>{{0, 67'200}, {67'200, at_two.size()}}));
  auto early = with_gap(60'800);
  EXPECT_EQ(plan_speech_windows(view(early), scripted_vad({})), (std::vector<PcmWindow>{{0, early.size()}}));
  // Speech then a pause of 320 ms: the cut is 160 ms after the last voiced frame.
  std::vector<float> speech(130, 0.9F);
  auto chunk = pcm_hiss(300'000);
  EXPECT_EQ(plan_speech_windows(view(chunk), scripted_vad(speech)).front(), (PcmWindow{0, 130 * 512 + 5'120}));

  // The quietest six frames past the first speech; ties go to the later frame.
  std::string loud = pcm_tone(460'800);
  std::string quiet_spans = loud;
  for (std::uint64_t f : {200u, 600u})
    std::fill(quiet_spans.begin() + (f - 3) * 512, quiet_spans.begin() + (f + 3) * 512, '\0');
  EXPECT_EQ(find_speech_cut(view(quiet_spans), quiet_spans.size(), 448'000, scripted_vad({}, 0.9F)), 600u * 512);
  EXPECT_FALSE(find_speech_cut(view(loud), loud.size(), 448'000, scripted_vad({}, 0.4F)));
}

TEST(LocalSpeech, PitchAndWavHeader) {
  std::array<std::int16_t, 256> constant{};
  constant.fill(300);
  EXPECT_FALSE(has_pitch(constant));
  std::array<std::int16_t, 256> tone{};
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(20 * std::sin(2 * M_PI * i / 40.0));
  EXPECT_TRUE(has_pitch(tone));

  auto header = wav_from_pcm_window({});
  ASSERT_EQ(header.size(), 44u);
  auto parsed = audio::parse_wav(view(wav_from_pcm_window(view(pcm_tone(3200)))));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sample_rate, 16'000u);
  EXPECT_EQ(parsed->channels, 1u);
  EXPECT_EQ(parsed->data.size(), 3200u);
}

TEST(LocalSpeech, WindowSplits) {
  // Mixed audio of 65 s without pauses: windows of 30 s.
  auto mixed = split_mixed_windows(view(pcm_tone(65 * 32'000)));
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0], (PcmWindow{0, 960'000}));
  EXPECT_EQ(mixed[1], (PcmWindow{960'000, 1'920'000}));
  // Preview windows cut 100 ms into a 300 ms quiet run, at least 2 s apart, at most 8 s long.
  auto speech = pcm_tone(96'000) + pcm_silence(9'600) + pcm_tone(96'000);
  auto windows = split_preview_windows(view(speech));
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], (PcmWindow{0, 99'200}));
  EXPECT_EQ(split_preview_windows(view(pcm_tone(300'000))).front(), (PcmWindow{0, 256'000}));
}

TEST(LocalSilence, LongQuietRunsKeepHalfASecondEachSide) {
  LatencyRegistry latency;
  const Uuid id = Uuid::generate_v4();
  struct Case {
    std::string pcm;
    std::uint64_t kept;
  };
  const std::string tone = pcm_tone(32'768);  // 64 whole frames
  std::vector<Case> cases = {
      {pcm_silence(320'000), 32'000},                           // 10 s of zeros: the first and last 0.5 s
      {tone + pcm_silence(313 * 512) + tone, 65'536 + 32'000},  // 313 quiet frames are cut
      {tone + pcm_silence(312 * 512) + tone, 65'536 + 312 * 512},
      {pcm_silence(300), 300},
      {std::string(1001, '\0'), 1001},  // odd: nothing is judged
      // A run to the end is cut by finish; the bytes after the last whole frame stay.
      {tone + pcm_hiss(200'000) + pcm_silence(100), 232'868 - (232'448 - 32'768 - 32'000)},
  };
  PreparationTable summaries;
  for (const auto& c : cases) {
    auto out = trim_silence(&summaries, id, view(c.pcm), latency, scripted_vad({}, 0.0F));
    EXPECT_EQ(out.size(), c.kept);
    auto summary = take_audio_preparation(summaries, id);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->input_bytes, c.pcm.size());
    EXPECT_EQ(summary->output_bytes, c.kept);
    EXPECT_EQ(summary->removed_ms, (c.pcm.size() - c.kept) / 32);
  }
  // A quiet frame whose detector probability is 0.2 or more stays.
  EXPECT_EQ(trim_silence(&summaries, id, view(pcm_hiss(200'000)), latency, scripted_vad({}, 0.2F)).size(), 200'000u);
  // Quiet by energy and detector, but periodic: a voice pitch ends the run.
  std::string hum = pcm_tone(200'000, 400.0, 20.0);
  EXPECT_EQ(trim_silence(&summaries, id, view(hum), latency, scripted_vad({}, 0.0F)).size(), hum.size());
}

TEST(LocalSilence, SummaryTableDropsOnlyItsOldestEntry) {
  LatencyRegistry latency;
  PreparationTable table;
  std::vector<Uuid> ids;
  for (int i = 0; i < 65; ++i) {
    ids.push_back(Uuid::generate_v4());
    record_audio_preparation(&table, ids.back(), 3200 + i, 3200, 1, latency);
  }
  EXPECT_FALSE(take_audio_preparation(table, ids[0]));
  for (int i = 1; i < 65; ++i) EXPECT_TRUE(take_audio_preparation(table, ids[i])) << i;
}

TEST(LocalSilence, PreparedCopyTrimLeavesAWorkingFileOnlyWhileHeld) {
  LatencyRegistry latency;
  quorin::testing::TempDir dir;
  auto folder = dir.path() / "rec";
  fs::create_directories(folder);
  std::string pcm = pcm_tone(32'768) + pcm_silence(320'000) + pcm_tone(32'768);
  write_bytes(folder / "prepared.pcm", pcm);
  RecordingAudioSource audio;
  audio.metadata.id = Uuid::generate_v4();
  audio.audio_path = folder / "audio";
  audio.prepared = PreparedAudioSource{folder / "prepared.pcm", pcm.size()};
  auto count_working = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().starts_with(".inference-")) ++n;
    return n;
  };
  {
    auto trimmed = trim_prepared_copy(nullptr, audio, latency, scripted_vad({}, 0.0F));
    ASSERT_TRUE(trimmed) << trimmed.error().message;
    EXPECT_EQ(trimmed->source.prepared->pcm_bytes, 65'536u + 32'000u);
    EXPECT_EQ(fs::file_size(trimmed->source.prepared->pcm_path), 97'536u);
    EXPECT_EQ(count_working(), 1);
  }
  EXPECT_EQ(count_working(), 0);
  // Nothing to cut: the same record, no file.
  write_bytes(folder / "prepared.pcm", pcm_tone(64'000));
  audio.prepared->pcm_bytes = 64'000;
  auto same = trim_prepared_copy(nullptr, audio, latency, scripted_vad({}, 0.0F));
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->temp);
  EXPECT_EQ(same->source.prepared, audio.prepared);
  // Committed counts that are 0, odd or not the file's length.
  for (std::uint64_t bad : {0ull, 63'999ull, 64'002ull}) {
    audio.prepared->pcm_bytes = bad;
    auto refused = trim_prepared_copy(nullptr, audio, latency);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Saved audio is missing or unreadable.");
  }
}

// The built-in detector on synthesised speech with long pauses: the pauses are found and cut,
// the speech is kept.
TEST(LocalSilence, RealDetectorFindsThePausesOfSynthesisedSpeech) {
  LatencyRegistry latency;
  quorin::testing::TempDir dir;
  auto wav = dir.path() / "speech.wav";
  std::string command = "espeak-ng -s 150 -w '" + wav.string() + "' 'The quick brown fox jumps over the lazy dog.'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(wav, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), {});
  auto parsed = audio::parse_wav(view(file));
  ASSERT_TRUE(parsed);
  // espeak-ng speaks at 22,050 Hz: bring it to 16 kHz first.
  auto resampler = audio::Resampler::create(parsed->sample_rate, parsed->channels);
  ASSERT_TRUE(resampler);
  std::vector<std::int16_t> in_samples(parsed->data.size() / 2), out;
  std::memcpy(in_samples.data(), parsed->data.data(), in_samples.size() * 2);
  ASSERT_TRUE(resampler->push(in_samples, out));
  ASSERT_TRUE(resampler->finish(out));
  std::string speech = pcm_of(out);
  speech.resize(speech.size() / 512 * 512);

  // Speech, 7 s of quiet hiss, speech, 6 s of digital silence, speech.
  std::string pcm = speech + pcm_hiss(7 * 32'000 / 512 * 512) + speech + pcm_silence(6 * 32'000) + speech;
  auto kept = trim_silence(nullptr, Uuid::generate_v4(), view(pcm), latency);
  std::uint64_t pauses = 7 * 32'000 / 512 * 512 + 6 * 32'000;
  // Each pause keeps about a second (its ends plus the speech's own quiet edges); the speech stays.
  EXPECT_GE(kept.size(), 3 * speech.size() * 9 / 10);
  EXPECT_LE(kept.size(), pcm.size() - pauses + 2 * 64'000);
  EXPECT_LT(kept.size(), pcm.size() - pauses / 2) << "the pauses were not found";
  EXPECT_FALSE(is_quiet_window(view(speech.substr(0, 64'000))));
}

}  // namespace
}  // namespace quorin::api::testing
