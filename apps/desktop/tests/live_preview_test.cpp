// Provisional transcripts while the user speaks: when a recognition runs, where its text goes,
// and when the loop ends.
#include <gtest/gtest.h>

#include <thread>

#include "fake_ports.h"
#include "latency/registry.h"
#include "service/service.h"
#include "shell/capture/live_preview.h"
#include "shell_fixture.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::desktop::testing {
namespace {

using namespace std::chrono_literals;
using quorin::testing::eventually;

constexpr const char* kLocalOptions =
    R"({"selection":{"provider":"local","model":"whisper-tiny"},"input_language":"en",)"
    R"("output_language":{"mode":"preserve"},"vocabulary":{"hints":[],"corrections":[],"snippets":[]},)"
    R"("cleanup":{"mode":"enabled","selection":{"provider":"openai","model":"gpt-4o-mini"}}})";

// The local provider as the previews and the final recognition ahead meet it: it numbers its
// texts, fails once when asked to, and notes what it was given.
class PreviewSpeech final : public LocalSpeechPort {
 public:
  bool has_local_provider() const override { return true; }
  api::ApiResult<std::string> preview(const api::RecordingAudioSource& source,
                                      const api::TranscriptionOptions& options) const override {
    std::lock_guard lock(m);
    seen.push_back(source.prepared->pcm_bytes);
    cleanup_off = options.cleanup.is_off();
    if (fail_next.exchange(false))
      return std::unexpected(api::ApiError::transient(api::ErrorCode::provider_unavailable, "busy"));
    return "text " + std::to_string(seen.size());
  }
  api::ApiResult<void> finish_recording_ahead(const api::RecordingAudioSource& source,
                                              const api::TranscriptionOptions& options) const override {
    std::lock_guard lock(m);
    finished.push_back({source, options});
    return {};
  }

  mutable std::mutex m;
  mutable std::vector<std::uint64_t> seen;
  mutable std::vector<std::pair<api::RecordingAudioSource, api::TranscriptionOptions>> finished;
  mutable std::atomic<bool> cleanup_off{false};
  mutable std::atomic<bool> fail_next{false};
};

struct PreviewFixture : ShellFixture {
  PreviewFixture() {
    shell->ports.captured_modes = source_of<CapturedModesPort>(modes);
    shell->ports.local_speech = source_of<LocalSpeechPort>(local);
  }

  platform::sim::SimAnswer preview(std::string_view command, const Uuid& id, std::string options = kLocalOptions) {
    return call("main", std::string(command), R"({"id":")" + id.str() + R"(","options":)" + options + "}");
  }
  std::vector<std::uint64_t> recognitions() {
    std::lock_guard lock(local->m);
    return local->seen;
  }
  std::vector<std::pair<api::RecordingAudioSource, api::TranscriptionOptions>> finished() {
    std::lock_guard lock(local->m);
    return local->finished;
  }
  std::vector<json::Value> previews() {
    std::vector<json::Value> out;
    for (auto& e : window("main")->emitted())
      if (e.event == "quorin-preview") out.push_back(json::Value::parse(e.payload));
    return out;
  }
  void speak(std::size_t samples) { desktop.sim_audio().feed_samples(std::vector<std::int16_t>(samples, 3000)); }

  std::shared_ptr<FakeCapturedModes> modes = std::make_shared<FakeCapturedModes>();
  std::shared_ptr<PreviewSpeech> local = std::make_shared<PreviewSpeech>();
};

TEST(LivePreviewTest, RefusalsBeforeAnyLoopStarts) {
  PreviewFixture f;
  auto id = Uuid::generate_v4();
  auto cloud = std::string(kLocalOptions).replace(std::string(kLocalOptions).find("local"), 5, "openai");
  EXPECT_EQ(f.preview("capture_preview_start", id, cloud).value, "Preview requires a local model.");
  EXPECT_EQ(f.preview("capture_preview_start", id).value, "Capture is no longer active.");
  EXPECT_EQ(f.preview("capture_preview", id).value, "Capture is no longer active.");
  EXPECT_EQ(f.preview("capture_preview_start", id, R"({"selection":1})").value.substr(0, 63),
            R"(Command capture_preview_start got an invalid argument "options")");
  EXPECT_EQ(f.call("overlay", "capture_preview_start", R"({"id":")" + id.str() + R"(","options":{}})").value,
            "Untrusted document.");
}

TEST(LivePreviewTest, RecognisesGrownAudioOnlyAndEmitsWhileRecording) {
  PreviewFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.shell->recorder.start(id, "en"));
  ASSERT_TRUE(f.preview("capture_preview_start", id).ok);
  // A second start for the same capture starts nothing and changes nothing.
  EXPECT_EQ(f.preview("capture_preview_start", id).value, "null");

  f.speak(4000);  // a quarter second: not enough for a recognition once committed
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(f.recognitions().empty());

  f.local->fail_next = true;
  f.speak(12000);
  ASSERT_TRUE(eventually([&] { return f.recognitions().size() == 1; }));
  EXPECT_GE(f.recognitions()[0], kMinPreviewPcmBytes);
  EXPECT_TRUE(f.local->cleanup_off);
  std::this_thread::sleep_for(300ms);  // the failed recognition is not retried on the same audio
  EXPECT_EQ(f.recognitions().size(), 1u);
  EXPECT_TRUE(f.previews().empty());

  f.speak(8000);
  ASSERT_TRUE(eventually([&] { return f.previews().size() == 1; }));
  EXPECT_GT(f.recognitions()[1], f.recognitions()[0]);
  EXPECT_EQ(f.previews()[0], (json::Value{{"id", id.str()}, {"text", "text 2"}}));
  // The drafts are offered each text the loop recognised, not the failed recognition.
  EXPECT_EQ(f.modes->offered(), (std::vector<std::pair<Uuid, std::string>>{{id, "text 2"}}));

  // The one-shot form answers the text and emits nothing.
  EXPECT_EQ(f.preview("capture_preview", id).value, R"("text 3")");
  EXPECT_EQ(f.previews().size(), 1u);

  EXPECT_EQ(f.shell->capture.preview_options.get().count(id), 1u);
  ASSERT_TRUE(f.call("main", "capture_stop", R"({"transcribe":false})").ok);
  EXPECT_TRUE(f.shell->capture.preview_options.get().empty());
  // The loop sees the capture is over and ends.
  EXPECT_TRUE(eventually([&] { return f.shell->capture.live_preview_ids.get().empty(); }));
  // Not transcribed: nothing is recognised ahead.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(f.finished().empty());
}

TEST(LivePreviewTest, StopOfAPreviewedCaptureRecognisesItAhead) {
  PreviewFixture f;
  auto unpreviewed = Uuid::generate_v4();
  ASSERT_TRUE(f.shell->recorder.start(unpreviewed, "en"));
  f.speak(16000);
  ASSERT_TRUE(f.call("main", "capture_stop", "{}").ok);

  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.shell->recorder.start(id, "en"));
  ASSERT_TRUE(f.preview("capture_preview_start", id).ok);
  f.speak(16000);
  ASSERT_TRUE(eventually([&] { return !f.recognitions().empty(); }));
  ASSERT_TRUE(f.call("main", "capture_stop", R"({"transcribe":null})").ok);
  ASSERT_TRUE(eventually([&] { return f.finished().size() == 1; }));
  std::this_thread::sleep_for(100ms);
  auto calls = f.finished();
  ASSERT_EQ(calls.size(), 1u);  // the capture without a live preview is left to its job
  const auto& [audio, options] = calls[0];
  EXPECT_EQ(audio.metadata.id, id);
  EXPECT_EQ(audio.metadata.byte_length, std::filesystem::file_size(audio.audio_path));  // the whole stopped capture
  ASSERT_TRUE(audio.prepared);
  EXPECT_GE(audio.prepared->pcm_bytes, 32000u);
  EXPECT_TRUE(options.cleanup.is_off());
  bool done = false;
  api::service_latency()->with_table([&](api::LatencyTable& t) {
    if (auto it = t.find(id); it != t.end())
      for (const auto& e : it->second.events.to_vector()) done = done || e.stage == "final_ahead_done";
  });
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorin::desktop::testing
