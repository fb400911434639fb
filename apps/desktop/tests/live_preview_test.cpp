// Provisional transcripts while the user speaks: when a recognition runs, where its text goes,
// and when the loop ends.
#include <gtest/gtest.h>

#include <thread>

#include "latency/registry.h"
#include "providers/speech_provider.h"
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

// The local member as the final recognition ahead meets it: it notes what it was given.
class AheadProvider final : public api::SpeechProvider {
 public:
  api::ProviderStatus status() const override {
    return {api::ExecutionLocation::self_hosted_server, true, true, api::ProviderId::local};
  }
  bool should_retry(const api::ApiError&) const override { return false; }
  bool ready_for_retry() const override { return true; }
  void forget_recent_recognitions() override {}
  api::ApiResult<api::Transcript> preview(const api::PreparedAudio&, const api::TranscriptionOptions&,
                                          std::stop_token) override {
    return std::unexpected(api::ApiError::make(api::ErrorCode::provider_unavailable, "not here", true));
  }
  api::ApiResult<api::Transcript> transcribe(const api::PreparedAudio&, const api::TranscriptionOptions&,
                                             std::stop_token) override {
    return std::unexpected(api::ApiError::make(api::ErrorCode::provider_unavailable, "not here", true));
  }
  api::ApiResult<void> finish_recording_ahead(const api::PreparedAudio& audio, const api::TranscriptionOptions& options,
                                              std::stop_token) override {
    std::lock_guard lock(m);
    finished.push_back({audio, options});
    return {};
  }
  std::vector<std::pair<api::PreparedAudio, api::TranscriptionOptions>> calls() {
    std::lock_guard lock(m);
    return finished;
  }

 private:
  std::mutex m;
  std::vector<std::pair<api::PreparedAudio, api::TranscriptionOptions>> finished;
};

// The basic store, noting the preview texts offered to its drafts.
class OfferedStore final : public api::modes::FileModeStore {
 public:
  explicit OfferedStore(std::shared_ptr<api::modes::FileModeStore> inner) : inner_(std::move(inner)) {}
  const std::filesystem::path& dir() const override { return inner_->dir(); }
  Lock lock() override { return inner_->lock(); }
  api::ApiResult<Lock> ensure_mode_processing_idle() override { return inner_->ensure_mode_processing_idle(); }
  void discard_speculative_drafts(const Lock& held) override { inner_->discard_speculative_drafts(held); }
  void history_removed(const Lock& held) override { inner_->history_removed(held); }
  api::ApiResult<std::optional<api::CapturedMode>> read_captured_mode(const Uuid& id) override {
    return inner_->read_captured_mode(id);
  }
  api::ApiResult<void> process_captured_recording(const api::Job& job) override {
    return inner_->process_captured_recording(job);
  }
  bool live_mode_settled(const api::Job& job) const override { return inner_->live_mode_settled(job); }
  api::ApiResult<api::ModeSettings> fetch_settings() override { return inner_->fetch_settings(); }
  api::ApiResult<api::ModeSettings> save_settings(const json::Value& submitted) override {
    return inner_->save_settings(submitted);
  }
  api::ChangeSignal& settings_saved() override { return inner_->settings_saved(); }
  api::ChangeSignal& changes() override { return inner_->changes(); }
  const api::CustomModelState& custom_models() const override { return inner_->custom_models(); }
  std::shared_ptr<api::CustomModelState> custom_model_state() const override { return inner_->custom_model_state(); }
  std::shared_ptr<api::TextEngine> text_engine() const override { return inner_->text_engine(); }
  api::ApiResult<api::modes::ModeSettings> fetch_mode_settings() override { return inner_->fetch_mode_settings(); }
  api::ApiResult<api::modes::ModeSettings> save_mode_settings(api::modes::ModeSettings submitted) override {
    return inner_->save_mode_settings(std::move(submitted));
  }
  api::modes::OperationTable& operations() override { return inner_->operations(); }
  api::modes::DraftSlots& draft_slots() override { return inner_->draft_slots(); }
  api::modes::PreviewSlots& preview_slots() override { return inner_->preview_slots(); }
  api::modes::ProcessingContext processing_context() const override { return inner_->processing_context(); }
  const Clock& clock() const override { return inner_->clock(); }
  api::JobStore* job_store() const override { return inner_->job_store(); }
  api::ApiResult<void> erase_captured_context(const Uuid& attempt_id, const Uuid& job_id) override {
    return inner_->erase_captured_context(attempt_id, job_id);
  }
  void offer_preview_text(const Uuid& id, const std::string& text, const api::Vocabulary&) override {
    offered.with([&](auto& all) { all.emplace_back(id, text); });
  }
  Locked<std::vector<std::pair<Uuid, std::string>>> offered;

 private:
  std::shared_ptr<api::modes::FileModeStore> inner_;
};

struct PreviewFixture : ShellFixture {
  PreviewFixture() {
    store = std::make_shared<OfferedStore>(api::modes::open_mode_store(tmp.path() / "State" / "modes").value());
    shell->capture.service = [this]() -> api::ApiResult<ServicePort> {
      return service_port_of(
          ServiceParts{.mode_store = [this]() -> api::ApiResult<std::shared_ptr<api::ModeStore>> { return store; },
                       .local_provider = local});
    };
    shell->capture.recognize_preview = [this](const api::RecordingAudioSource& source,
                                              const api::TranscriptionOptions& options) -> api::ApiResult<std::string> {
      std::lock_guard lock(m);
      seen.push_back(source.prepared->pcm_bytes);
      cleanup_off = options.cleanup.is_off();
      if (fail_next) {
        fail_next = false;
        return std::unexpected(api::ApiError::make(api::ErrorCode::provider_unavailable, "busy", true));
      }
      return "text " + std::to_string(seen.size());
    };
  }

  platform::sim::SimAnswer preview(std::string_view command, const Uuid& id, std::string options = kLocalOptions) {
    return call("main", std::string(command), R"({"id":")" + id.str() + R"(","options":)" + options + "}");
  }
  std::vector<std::uint64_t> recognitions() {
    std::lock_guard lock(m);
    return seen;
  }
  std::vector<json::Value> previews() {
    std::vector<json::Value> out;
    for (auto& e : window("main")->emitted())
      if (e.event == "quorin-preview") out.push_back(json::Value::parse(e.payload));
    return out;
  }
  void speak(std::size_t samples) { desktop.sim_audio().feed_samples(std::vector<std::int16_t>(samples, 3000)); }

  std::shared_ptr<OfferedStore> store;
  std::shared_ptr<AheadProvider> local = std::make_shared<AheadProvider>();
  std::mutex m;
  std::vector<std::uint64_t> seen;
  std::atomic<bool> cleanup_off{false};
  std::atomic<bool> fail_next{false};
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

  f.fail_next = true;
  f.speak(12000);
  ASSERT_TRUE(eventually([&] { return f.recognitions().size() == 1; }));
  EXPECT_GE(f.recognitions()[0], kMinPreviewPcmBytes);
  EXPECT_TRUE(f.cleanup_off);
  std::this_thread::sleep_for(300ms);  // the failed recognition is not retried on the same audio
  EXPECT_EQ(f.recognitions().size(), 1u);
  EXPECT_TRUE(f.previews().empty());

  f.speak(8000);
  ASSERT_TRUE(eventually([&] { return f.previews().size() == 1; }));
  EXPECT_GT(f.recognitions()[1], f.recognitions()[0]);
  EXPECT_EQ(f.previews()[0], (json::Value{{"id", id.str()}, {"text", "text 2"}}));
  // The drafts are offered each text the loop recognised, not the failed recognition.
  EXPECT_EQ(f.store->offered.get(), (std::vector<std::pair<Uuid, std::string>>{{id, "text 2"}}));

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
  EXPECT_TRUE(f.local->calls().empty());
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
  ASSERT_TRUE(eventually([&] { return f.local->calls().size() == 1; }));
  std::this_thread::sleep_for(100ms);
  auto calls = f.local->calls();
  ASSERT_EQ(calls.size(), 1u);  // the capture without a live preview is left to its job
  const auto& [audio, options] = calls[0];
  EXPECT_EQ(audio.metadata.id, id);
  EXPECT_EQ(audio.metadata.byte_length, std::filesystem::file_size(audio.audio_path));  // the whole stopped capture
  ASSERT_TRUE(audio.prepared);
  EXPECT_GE(audio.prepared->pcm_bytes, 32000u);
  EXPECT_TRUE(options.cleanup.is_off());
  bool done = false;
  api::latency_registry().with_table([&](api::LatencyTable& t) {
    if (auto it = t.find(id); it != t.end())
      for (const auto& e : it->second.events.to_vector()) done = done || e.stage == "final_ahead_done";
  });
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorin::desktop::testing
