#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "fake_ports.h"
#include "lib/store.h"
#include "limits/storage_budget.h"
#include "quorin/platform/sim/sim_audio_capture.h"
#include "recordings/store.h"
#include "shell/capture/capture_import.h"
#include "shell/recorder/capture_stream.h"
#include "shell/recorder/recorder.h"
#include "startup/service_port.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::AudioDevice;
using platform::SampleFormat;
using platform::StreamConfig;

// Outlives every recorder thread, which may still read it while it winds down.
FakeClock& test_clock() {
  static FakeClock clock;
  return clock;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using quorin::testing::eventually;

// The names of this process's threads but the calling one, to say which one an earlier test left.
std::string thread_names() {
  std::string out;
  const auto self = "/proc/self/task/" + std::to_string(::gettid());
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    if (task.path() != self) out += " " + api::read_file(task.path() / "comm").value_or("?\n");
  return out;
}

struct RecorderFixture {
  explicit RecorderFixture(StreamConfig config = {48000, 2, SampleFormat::i16}) {
    fs::create_directories(root());
    audio.set_devices({{"mic-1", "USB Microphone"}, {"mic-2", "Headset"}}, config);
    recorder = spawn_native_recorder(RecorderDeps{storage::CaptureStore{root()}, &audio, &test_clock(),
                                                  [this](const Uuid&, RecorderMark what) {
                                                    std::lock_guard lock(m);
                                                    marks.push_back(what);
                                                  },
                                                  nullptr, [this] { return quitting.load(); }});
  }
  ~RecorderFixture() { (void)recorder.stop(); }

  // Feeds one block and waits until the recorder has taken it.
  bool feed(std::span<const std::int16_t> block) {
    auto before = recorder.status()->level_sequence;
    return audio.feed_samples(block) && eventually([&] { return recorder.status()->level_sequence > before; });
  }

  fs::path root() const { return dir.path() / "native-recordings"; }
  fs::path audio_file(const Uuid& id) const { return root() / id.str() / "audio.wav"; }
  std::vector<RecorderMark> marks_seen() {
    std::lock_guard lock(m);
    return marks;
  }

  quorin::testing::TempDir dir;
  platform::sim::SimAudioCapture audio;
  std::atomic<bool> quitting{true};
  std::mutex m;
  std::vector<RecorderMark> marks;
  RecorderHandle recorder;
};

TEST(RecorderTest, CapturesWhatTheMicrophoneDeliversWithLevelsAndOneCaptureAtATime) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  auto started = f.recorder.start(id, "en");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->active);
  EXPECT_EQ(f.recorder.start(Uuid::generate_v4(), "en").error(), kAlreadyRecording);

  std::vector<std::int16_t> block{0, 0, 16384, -16384, -32768, 100};
  ASSERT_TRUE(f.feed(block));
  auto first = *f.recorder.status();
  EXPECT_EQ(first.level_sequence, 1u);  // no new audio: the same reading
  EXPECT_FLOAT_EQ(first.peak, 1.0f);
  EXPECT_NEAR(first.rms, std::sqrt((0.25 + 0.25 + 1.0 + 0.0000093) / 6.0), 1e-4);
  EXPECT_TRUE(first.listening);
  EXPECT_EQ(first.id, id);

  auto stopped = f.recorder.stop();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->active);
  EXPECT_TRUE(stopped->drain_confirmed);
  EXPECT_FALSE(stopped->error);
  EXPECT_EQ(stopped->rms, 0.0f);
  EXPECT_EQ(stopped->saved_bytes, 80u + 12u);
  auto bytes = read_bytes(f.audio_file(id));
  ASSERT_EQ(bytes.size(), 92u);
  EXPECT_EQ(std::memcmp(bytes.data() + 80, block.data(), 12), 0);
  auto loaded = f.recorder.load_recording(id);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->capture_state, storage::kComplete);
  EXPECT_EQ(f.marks_seen(), (std::vector{RecorderMark::capture_started, RecorderMark::first_audio}));

  // A stop with nothing running answers the last capture again.
  auto again = f.recorder.stop();
  EXPECT_EQ(again->id, id);
  EXPECT_EQ(again->saved_bytes, 92u);
}

TEST(RecorderTest, ACaptureBeginsWithWhatTheMicrophoneHeardSinceThePress) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  f.recorder.listen_ahead(id);
  ASSERT_TRUE(eventually([&] { return f.audio.streaming(); }));
  std::vector<std::int16_t> early(960, 700), late(960, -700);
  ASSERT_TRUE(f.audio.feed_samples(early));
  test_clock().advance(300ms);                    // the page's answer takes its time
  EXPECT_FALSE(fs::exists(f.root() / id.str()));  // nothing is written before the start

  auto started = f.recorder.start(id, "en");
  ASSERT_TRUE(started) << started.error();
  EXPECT_GE(started->elapsed, 0u);
  ASSERT_TRUE(f.feed(late));
  auto stopped = f.recorder.stop();
  ASSERT_TRUE(stopped && stopped->drain_confirmed);
  auto bytes = read_bytes(f.audio_file(id));
  ASSERT_EQ(bytes.size(), 80u + 2 * 1920);
  EXPECT_EQ(std::memcmp(bytes.data() + 80, early.data(), 1920), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 80 + 1920, late.data(), 1920), 0);
  EXPECT_GE((*f.recorder.load_recording(id))->duration_ms, 0u);
  // The microphone opened once, at the press.
  EXPECT_EQ(f.marks_seen(), (std::vector{RecorderMark::capture_started, RecorderMark::first_audio}));
}

TEST(RecorderTest, WhatWasHeardAheadIsDroppedWhenNoStartComes) {
  struct Case {
    const char* name;
    std::function<void(RecorderFixture&, const Uuid&)> end;
  };
  const Case cases[] = {
      {"the page refused", [](RecorderFixture& f, const Uuid& id) { f.recorder.drop_ahead(id); }},
      {"the bound passed", [](RecorderFixture&, const Uuid&) { test_clock().advance(kListenAheadLimit); }},
      {"another dictation started",
       [](RecorderFixture& f, const Uuid&) { ASSERT_TRUE(f.recorder.start(Uuid::generate_v4(), "en")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderFixture f;
    auto id = Uuid::generate_v4();
    f.recorder.listen_ahead(id);
    ASSERT_TRUE(eventually([&] { return f.audio.streaming(); }));
    std::vector<std::int16_t> heard(960, 700);
    ASSERT_TRUE(f.audio.feed_samples(heard));
    f.recorder.drop_ahead(Uuid::generate_v4());  // another dictation's refusal changes nothing
    c.end(f, id);
    if (std::string_view(c.name) == "another dictation started") {
      // The new capture opened the microphone anew and holds none of the other's audio.
      auto stopped = f.recorder.stop();
      ASSERT_TRUE(stopped);
      EXPECT_EQ(stopped->saved_bytes, 0u);
      EXPECT_FALSE(fs::exists(f.root() / id.str()));
    } else {
      // Each status request lets the recorder take a turn.
      EXPECT_TRUE(eventually([&] { return f.recorder.status() && !f.audio.streaming(); }));
      // A start after the drop records from its own opening only.
      ASSERT_TRUE(f.recorder.start(id, "en"));
      ASSERT_TRUE(f.recorder.stop());
      EXPECT_EQ(read_bytes(f.audio_file(id)).size(), 80u);
    }
  }
}

TEST(RecorderTest, ALostMicrophoneEndsTheCaptureAsInterruptedKeepingWhatWasWritten) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.recorder.start(id, "he"));
  std::vector<std::int16_t> block(960, 1000);
  ASSERT_TRUE(f.feed(block));
  f.audio.fail_stream("unplugged");
  f.audio.feed_samples(block);  // after the error: ignored
  ASSERT_TRUE(eventually([&] { return !f.recorder.status()->active; }));
  auto status = *f.recorder.status();
  EXPECT_EQ(status.error, kInterruptedSaved);
  EXPECT_EQ(status.saved_bytes, 80u + 1920u);
  EXPECT_EQ((*f.recorder.load_recording(id))->capture_state, storage::kInterrupted);
  EXPECT_FALSE(f.audio.streaming());
}

// Seconds of 20 ms blocks waiting at once, as while a busy disk holds a periodic save back: all of
// it is written, and the capture ends without an error.
TEST(RecorderTest, ABacklogOfSecondsIsKept) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.recorder.start(id, "en"));
  std::vector<std::int16_t> block(1920, 1000);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(f.audio.feed_samples(block));
  auto stopped = f.recorder.stop();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->error);
  EXPECT_EQ(stopped->saved_bytes, 80u + 300u * 1920u * 2u);
}

TEST(RecorderTest, SilenceCountsAsListeningAfterTwoSeconds) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.recorder.start(id, "mixed"));
  std::vector<std::int16_t> silence(480, 0);
  ASSERT_TRUE(f.feed(silence));
  EXPECT_FALSE(f.recorder.status()->listening);
  test_clock().advance(2000ms);
  ASSERT_TRUE(eventually([&] { return f.recorder.status()->listening; }));
  ASSERT_TRUE(f.feed(silence));
  test_clock().advance(1000ms);  // the next periodic save covers both blocks
  ASSERT_TRUE(eventually([&] { return f.recorder.status()->saved_bytes == 80 + 1920; }));
  auto marks = f.marks_seen();
  EXPECT_EQ(std::ranges::count(marks, RecorderMark::listening_without_audio), 1);
  EXPECT_EQ(std::ranges::count(marks, RecorderMark::first_audio), 0);
}

TEST(RecorderTest, RefusedStartsLeaveWhatThePartsSay) {
  RecorderFixture f{{44100, 1, SampleFormat::i24}};
  auto id = Uuid::generate_v4();
  EXPECT_EQ(f.recorder.start(id, "en").error(), kUnsupportedSampleFormat);
  // An empty capture marked interrupted stays under the caller's id.
  EXPECT_EQ((*f.recorder.load_recording(id))->capture_state, storage::kInterrupted);

  RecorderFixture g;
  g.audio.fail_build(true);
  EXPECT_EQ(g.recorder.start(Uuid::generate_v4(), "en").error(), kCannotInitializeCapture);
  g.audio.fail_build(false);
  EXPECT_EQ(g.recorder.start(Uuid::generate_v4(), "fr").error(), storage::kInvalidRecordingConfiguration);
  g.audio.set_devices({}, {16000, 1, SampleFormat::i16});
  EXPECT_EQ(g.recorder.start(Uuid::generate_v4(), "en").error(), kNoDefaultMicrophone);
}

TEST(RecorderTest, AfterConfirmDrainStartsAreRefusedUntilTheQuitIsAbandoned) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.recorder.start(id, "en"));
  auto drained = f.recorder.confirm_drain();
  ASSERT_TRUE(drained);
  EXPECT_TRUE(drained->drain_confirmed);
  EXPECT_EQ(f.recorder.start(Uuid::generate_v4(), "en").error(), kShuttingDown);
  EXPECT_TRUE(f.recorder.status());
  EXPECT_TRUE(f.recorder.load_recording(id));
  f.quitting = false;  // the quit was abandoned
  EXPECT_TRUE(f.recorder.start(Uuid::generate_v4(), "en"));
}

TEST(RecorderTest, DroppingEveryHandleEndsARunningCaptureAsInterrupted) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.recorder.start(id, "en"));
  f.recorder = RecorderHandle{};
  EXPECT_EQ(f.recorder.status().error(), kRecorderGone);
  auto record = f.root() / id.str() / "recording.json";
  EXPECT_TRUE(eventually([&] { return read_bytes(record).find("\"interrupted\"") != std::string::npos; }));
}

TEST(RecorderTest, DeleteAndPreviewSeeTheActiveCapture) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.recorder.start(id, "en"));
  EXPECT_EQ(f.recorder.delete_recording(id).error(), kStopBeforeDelete);
  EXPECT_EQ(f.recorder.prepared_preview(Uuid::generate_v4()).error(), kPreviewUnavailable);
  std::vector<std::int16_t> block(9600, 500);  // 100 ms at 48 kHz stereo
  f.audio.feed_samples(block);
  ASSERT_TRUE(eventually([&] { return f.recorder.prepared_preview(id).has_value(); }));
  EXPECT_EQ(prepare_native_recording(f.recorder, id, false).error(), kStopBeforeTranscription);
  auto preview = prepare_native_recording(f.recorder, id, true);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->metadata.byte_length, 80u + 2 * 9600);
  EXPECT_EQ(preview->metadata.capture_state, api::CaptureState::capturing);
  ASSERT_TRUE(f.recorder.stop());
  EXPECT_TRUE(f.recorder.delete_recording(id));
  EXPECT_FALSE(fs::exists(f.root() / id.str()));
}

TEST(RecorderTest, AKillDuringACaptureKeepsEverythingUpToTheLastDurableSave) {
  quorin::testing::TempDir dir;
  auto root = dir.path() / "native-recordings";
  fs::create_directories(root);
  auto id = Uuid::generate_v4();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // fork() copies the calling thread alone: a lock another thread holds at that moment (the
  // sanitizer's allocator's, taken by a thread an earlier test's recorder is still ending) stays
  // locked in the child for good, and the child's first allocation waits forever.
  ASSERT_TRUE(eventually([] { return quorin::testing::thread_count() == 1; }))
      << "other threads are still running:" << thread_names();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child records a second, makes it durable, writes one more that no save covers, and waits.
    platform::sim::SimAudioCapture audio;
    audio.set_devices({{"mic", "Microphone"}}, {16000, 1, SampleFormat::i16});
    static FakeClock clock;
    auto recorder = spawn_native_recorder(RecorderDeps{storage::CaptureStore{root}, &audio, &clock, {}, {}, {}});
    if (!recorder.start(id, "en")) ::_exit(1);
    auto feed = [&](std::int16_t value) {
      auto before = recorder.status()->level_sequence;
      audio.feed_samples(std::vector<std::int16_t>(16000, value));
      eventually([&] { return recorder.status()->level_sequence != before; });
    };
    feed(1234);
    clock.advance(1000ms);
    eventually([&] { return recorder.status()->saved_bytes != 0; });
    feed(-4321);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char signal_byte = 0;
  ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  platform::sim::SimAudioCapture audio;
  auto recorder = spawn_native_recorder(RecorderDeps{storage::CaptureStore{root}, &audio, &test_clock(), {}, {}, {}});
  auto repaired = recorder.load_recording(id);
  ASSERT_TRUE(repaired && *repaired);
  EXPECT_EQ((*repaired)->capture_state, storage::kInterrupted);
  // A killed process loses nothing the kernel already has: the unsaved second is kept too.
  EXPECT_EQ((*repaired)->byte_length, 80u + 64000u);
  EXPECT_EQ((*repaired)->duration_ms, 2000u);
  auto bytes = read_bytes(root / id.str() / "audio.wav");
  ASSERT_EQ(bytes.size(), 80u + 64000u);
  std::vector<std::int16_t> samples(32000);
  std::memcpy(samples.data(), bytes.data() + 80, 64000);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + 16000, [](auto s) { return s == 1234; }));
  EXPECT_TRUE(std::all_of(samples.begin() + 16000, samples.end(), [](auto s) { return s == -4321; }));
}

TEST(MicrophonesTest, ChoiceDocumentsAreReadStrictly) {
  struct Case {
    const char* text;
    bool valid;
    std::optional<std::string> device;
    bool prefer;
  };
  const Case cases[] = {
      {"{}", true, std::nullopt, false},
      {R"({"device_id":null,"prefer_built_in":true,"other":1})", true, std::nullopt, true},
      {R"( ["Headset"] )", true, "Headset", false},
      {R"(["Headset",true])", true, "Headset", true},
      {R"({"device_id":5})", false, {}, false},
      {R"({"device_id":"a","device_id":"b"})", false, {}, false},
      {R"({"device_id":"a"} x)", false, {}, false},
      {"[]", false, {}, false},
      {R"(["a",true,1])", false, {}, false},
  };
  for (const auto& c : cases) {
    auto choice = parse_selection(c.text);
    EXPECT_EQ(choice.has_value(), c.valid) << c.text;
    if (!choice || !c.valid) continue;
    EXPECT_EQ(choice->device_id, c.device) << c.text;
    EXPECT_EQ(choice->prefer_built_in, c.prefer) << c.text;
  }
}

TEST(MicrophonesTest, ListingChoosingAndFallingBack) {
  RecorderFixture f;
  f.audio.set_devices({{"a", "Headset"}, {"b", "USB Microphone"}, {"c", "Headset"}}, {16000, 1, SampleFormat::i16});
  auto listed = f.recorder.list_microphones();
  ASSERT_TRUE(listed);
  EXPECT_EQ(microphone_state_json(*listed).dump(),
            R"({"devices":[{"id":"Headset","label":"Headset"},{"id":"USB Microphone","label":"USB Microphone"}],)"
            R"("prefer_built_in":null,"selected_id":null})");
  EXPECT_EQ(f.recorder.select_microphone("Headset").error(), kMicrophoneAmbiguous);
  EXPECT_EQ(f.recorder.select_microphone("usb microphone").error(), kMicrophoneMissing);
  EXPECT_EQ(f.recorder.prefer_built_in(true).error(), kMacOnly);

  std::ofstream(f.root() / "microphone.json") << R"({"device_id":null,"prefer_built_in":true})";
  auto chosen = f.recorder.select_microphone("USB Microphone");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->selected_id, "USB Microphone");
  EXPECT_EQ(read_bytes(f.root() / "microphone.json"), R"({"device_id":"USB Microphone","prefer_built_in":true})");

  // The chosen device is gone: capture says so, the listing still shows the choice.
  f.audio.set_devices({{"a", "Headset"}}, {16000, 1, SampleFormat::i16});
  EXPECT_EQ(f.recorder.start(Uuid::generate_v4(), "en").error(), kMicrophoneMissing);
  EXPECT_EQ(f.recorder.list_microphones()->selected_id, "USB Microphone");
  ASSERT_TRUE(f.recorder.select_microphone(std::nullopt));
  EXPECT_EQ(read_bytes(f.root() / "microphone.json"), R"({"device_id":null,"prefer_built_in":true})");
  EXPECT_TRUE(f.recorder.start(Uuid::generate_v4(), "en"));  // the system default

  std::ofstream(f.root() / "microphone.json", std::ios::trunc) << "{";
  EXPECT_EQ(f.recorder.list_microphones().error(), kInvalidChoice);
}

struct ServiceStore {
  explicit ServiceStore(std::uint64_t max_upload) {
    budget = api::StorageBudget::create(dir.path(), api::Limits{}, nullptr, clock);
    store = api::new_recording_store(dir.path(), budget, 2, max_upload, clock);
    fs::create_directories(store->recordings_root);
  }
  // The shell's port onto the store.
  std::shared_ptr<const ServiceRoles> port() const {
    return service_roles_of(ServiceParts{nullptr, store, &clock, {}, nullptr, {}});
  }

  quorin::testing::TempDir dir;
  FakeClock clock;
  std::shared_ptr<api::StorageBudget> budget;
  std::shared_ptr<api::RecordingStore> store;
};

TEST(CaptureImportTest, AStoppedCaptureReachesTheServiceAndOneTooLongStaysSaved) {
  RecorderFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.recorder.start(id, "en"));
  ASSERT_TRUE(f.feed(std::vector<std::int16_t>(9600, 700)));
  ASSERT_TRUE(f.recorder.stop());

  ServiceStore small(1000);
  testing::FakeLatency latency;
  EXPECT_EQ(import_capture(f.recorder, *small.port(), latency, id).error(), kCaptureTooLong);
  EXPECT_TRUE(fs::exists(f.audio_file(id)));

  ServiceStore service(1ull << 30);
  auto imported = import_capture(f.recorder, *service.port(), latency, id);
  ASSERT_TRUE(imported) << imported.error();
  auto stored = api::load_stored_recording(*service.store, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->metadata.byte_length, 80u + 2 * 9600);
  EXPECT_EQ(latency.marks(id), std::vector<std::string>{"audio_imported"});
  EXPECT_TRUE(import_capture(f.recorder, *service.port(), latency, id));  // again: the same record
  EXPECT_EQ(import_capture(f.recorder, *service.port(), latency, Uuid::generate_v4()).error(), kSavedAudioUnavailable);
}

}  // namespace
}  // namespace quorin::desktop
