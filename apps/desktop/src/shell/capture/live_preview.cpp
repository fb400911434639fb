#include "shell/capture/live_preview.h"

#include "bridge/trust.h"
#include "shell/capture/capture_area.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;
constexpr auto kTurnPause = 50ms;

bool is_active_capture(const RecorderHandle& recorder, const Uuid& id) {
  auto status = recorder.status();
  return status && status->active && status->id == id;
}

// The state of one capture's loop, carried from turn to turn.
struct PreviewLoop {
  CaptureContext& area;
  RecorderHandle recorder;
  Uuid id;
  api::TranscriptionOptions options;
  std::uint64_t last_pcm_bytes{0};
};

void schedule_turn(std::shared_ptr<PreviewLoop> loop);

// Never waits: the local provider refuses while another preview runs or a transcription job is
// pending, so a preview never slows a real transcription.
api::ApiResult<std::string> recognize(CaptureContext& area, const NativeRecordingImport& source,
                                      const api::TranscriptionOptions& options) {
  return TRY(area.local_speech())->preview(source, options);
}

// One turn: prepare, recognise when the committed copy has grown, emit while still recording.
// False once the capture is over.
bool run_turn(PreviewLoop& loop) {
  auto& area = loop.area;
  std::expected<NativeRecordingImport, std::string> prepared;
  {
    auto permit = wait_for_permit(area.maintenance);
    prepared = prepare_native_recording(loop.recorder, loop.id, true);
  }
  if (!prepared) return is_active_capture(loop.recorder, loop.id);
  const auto& pcm = prepared->prepared;
  if (!pcm || pcm->pcm_bytes < kMinPreviewPcmBytes || pcm->pcm_bytes <= loop.last_pcm_bytes) return true;
  loop.last_pcm_bytes = pcm->pcm_bytes;  // a failed recognition is not retried on the same audio
  auto text = recognize(area, *prepared, loop.options);
  if (!text) return true;
  // Offered even when the capture has just stopped: the drafts can still use the newest text.
  if (auto modes = area.captured_modes()) (*modes)->offer_preview_text(loop.id, *text, loop.options.vocabulary);
  if (is_active_capture(loop.recorder, loop.id)) {
    if (auto main = area.desktop.windows().window(kMainLabel))
      main->emit("quorin-preview", json::Value{{"id", loop.id.str()}, {"text", *text}}.dump());
  }
  return true;
}

void schedule_turn(std::shared_ptr<PreviewLoop> loop) {
  auto& area = loop->area;
  area.scheduler.after(kTurnPause, [loop = std::move(loop)]() mutable {
    auto& area = loop->area;
    area.runtime.spawn([loop = std::move(loop)]() mutable {
      if (run_turn(*loop)) return schedule_turn(std::move(loop));
      loop->area.capture.live_preview_ids.with([&](auto& ids) { ids.erase(loop->id); });
    });
  });
}

}  // namespace

std::expected<json::Value, std::string> start_live_preview(CaptureContext& area, const Uuid& id,
                                                           api::TranscriptionOptions options) {
  if (options.selection.provider != api::ProviderId::local) return std::unexpected(kPreviewNeedsLocal);
  auto recorder = area.recorder;
  auto status = recorder.status();
  if (!status) return std::unexpected(status.error());
  if (!status->active || status->id != id) return std::unexpected(kCaptureNoLongerActive);
  bool inserted = area.capture.live_preview_ids.with([&](auto& ids) { return ids.insert(id).second; });
  if (!inserted) return json::Value();
  options.cleanup = api::CleanupPolicy::off();
  area.capture.preview_options.with([&](auto& all) {
    std::erase_if(all, [&](const auto& entry) { return entry.first != id; });
    all.insert_or_assign(id, options);
  });
  schedule_turn(std::make_shared<PreviewLoop>(PreviewLoop{area, std::move(recorder), id, std::move(options)}));
  return json::Value();
}

void transcribe_final_ahead(CaptureContext& area, RecorderHandle recorder, const Uuid& id,
                            api::TranscriptionOptions options) {
  area.runtime.spawn([&area, recorder = std::move(recorder), id, options = std::move(options)] {
    // The capture has stopped, so this is the import form; nothing here is reported: the job
    // recognises the audio itself when no result was kept ahead.
    auto prepared = prepare_native_recording(recorder, id, false);
    if (!prepared) return;
    auto speech = area.local_speech();
    if (!speech || !(*speech)->has_local_provider()) return;
    area.latency.mark(id, "final_ahead_start");
    if ((*speech)->finish_recording_ahead(*prepared, options))
      area.latency.mark(id, "final_ahead_done");
    else
      area.latency.mark(id, "final_ahead_failed");
  });
}

std::expected<json::Value, std::string> preview_capture_once(CaptureContext& area, const Uuid& id,
                                                             const api::TranscriptionOptions& options) {
  std::expected<NativeRecordingImport, std::string> prepared;
  {
    auto permit = wait_for_permit(area.maintenance);
    auto status = area.recorder.status();
    if (!status) return std::unexpected(status.error());
    if (!status->active || status->id != id) return std::unexpected(kCaptureNoLongerActive);
    prepared = prepare_native_recording(area.recorder, id, true);
    if (!prepared) return std::unexpected(prepared.error());
  }
  auto text = recognize(area, *prepared, options);
  if (!text) return std::unexpected(text.error().message);
  return json::Value(*text);
}

}  // namespace quorin::desktop
