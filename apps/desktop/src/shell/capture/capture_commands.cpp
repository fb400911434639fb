#include "shell/capture/capture_commands.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "bridge/trust.h"
#include "shell/capture/capture_area.h"
#include "shell/capture/capture_import.h"
#include "shell/capture/capture_start.h"
#include "shell/capture/live_preview.h"

namespace quorin::desktop {

namespace {

using enum ArgType;
using Call = CommandCall<CaptureContext>;

template <class T>
CommandResult status_answer(std::expected<T, std::string> status) {
  if (!status) return std::unexpected(status.error());
  return status->to_json();
}

CommandResult microphone_answer(std::expected<MicrophoneState, std::string> state) {
  if (!state) return std::unexpected(state.error());
  return microphone_state_json(*state);
}

// What a capture's stop starts, once per capture however many stops reach it (the shell's own
// and the page's), and before any of them answers: its paste target, its writing mode's wait and
// the final recognition ahead.
void after_stop(CaptureContext& area, const Uuid& id, bool transcribe) {
  area.capture.last_stopped.with([&](std::optional<Uuid>& last) {
    if (std::exchange(last, id) == id) return;
    if (!area.probe && !area.delivery.probe_target)
      area.delivery.targets.refresh_delivery_target(id.str(), area.desktop.input(), area.delivery.own_pid);
    area.latency.mark(id, "audio_durable");
    if (auto modes = area.captured_modes()) {
      if (transcribe) {
        (*modes)->mark_capture_stopped(id);
      } else {
        // Not transcribed: nothing will wait for a context still being captured, nor for a draft.
        (*modes)->discard_draft_slot(id);
        (void)(*modes)->write_captured_mode(id, std::nullopt);
      }
    }
    // The live preview's options end with the capture; a transcribed one is recognised now.
    auto entry = area.capture.preview_options.with([&](auto& all) { return all.extract(id); });
    if (entry && transcribe) transcribe_final_ahead(area, area.recorder, id, std::move(entry.mapped()));
  });
}

// Async commands run on the shared pool, so the recorder's blocking replies never hold the UI.
CommandResult capture_start(Call& c) { return start_capture(c.area, c.args.uuid("id"), c.args.text("language")); }

CommandResult capture_stop(Call& c) {
  auto& area = c.area;
  auto& recorder = area.recorder;
  auto before = recorder.status();
  if (!before) return std::unexpected(before.error());
  if (before->id) area.latency.mark(*before->id, "stop_accepted");
  auto accepted = std::chrono::steady_clock::now();
  const auto* transcribe_arg = c.args.get("transcribe");
  const bool transcribe = !(transcribe_arg && *transcribe_arg == false);
  auto stopped = recorder.stop();
  if (stopped && stopped->id) {
    area.session.stops.add(*stopped->id, accepted);
    after_stop(area, *stopped->id, transcribe);
    // The saved recording comes with the answer, so the page need not ask for it again before
    // it submits it: one round trip less between the stop and the text.
    if (auto saved = recorder.load_recording(*stopped->id)) {
      auto out = stopped->to_json();
      out["recording"] = *saved ? (*saved)->to_json() : json::Value();
      return out;
    }
  }
  return status_answer(std::move(stopped));
}

CommandResult capture_status(Call& c) {
  auto status = c.area.recorder.status();
  if (!status) return std::unexpected(status.error());
  auto out = status->to_json();
  // The dictation a lost page left, stopped or not, that nothing has pasted yet: a new page takes it over.
  const auto carried = c.area.session.carried.get();
  const auto delivered = c.area.session.targets.get().delivered;
  if (carried && status->id && status->id->str() == *carried && !(delivered && delivered(*carried)))
    out["carried"] = true;
  return out;
}

CommandResult list_microphones(Call& c) { return microphone_answer(c.area.recorder.list_microphones()); }

CommandResult select_microphone(Call& c) {
  return microphone_answer(c.area.recorder.select_microphone(c.args.optional_text("deviceId")));
}

CommandResult microphone_prefer_built_in(Call& c) {
  return microphone_answer(c.area.recorder.prefer_built_in(c.args.boolean("enabled")));
}

CommandResult capture_import(Call& c) {
  auto id = c.args.uuid("id");
  c.area.latency.mark(id, "audio_import_requested");
  auto permit = wait_for_permit(c.area.maintenance);
  c.area.latency.mark(id, "audio_import_lock_acquired");
  auto recordings = c.area.recordings();
  if (!recordings) return std::unexpected(kSavedAudioUnavailable);
  TRY(import_capture(c.area.recorder, **recordings, c.area.latency, id));
  return json::Value();
}

std::expected<api::TranscriptionOptions, std::string> preview_options(Call& c, std::string_view command) {
  auto options = api::TranscriptionOptions::from_json(c.args.value("options"));
  if (!options)
    return std::unexpected(
        fmt::format("Command {} got an invalid argument \"options\": {}.", command, options.error()));
  return std::move(*options);
}

CommandResult capture_preview_start(Call& c) {
  auto options = TRY(preview_options(c, "capture_preview_start"));
  return start_live_preview(c.area, c.args.uuid("id"), std::move(options));
}

CommandResult capture_preview(Call& c) {
  auto options = TRY(preview_options(c, "capture_preview"));
  return preview_capture_once(c.area, c.args.uuid("id"), options);
}

}  // namespace

void stop_session_capture(CaptureContext& area, const Uuid& id) {
  auto stopped = area.recorder.stop_capture(id);
  if (stopped && !stopped->active && stopped->id == id) after_stop(area, id, true);
}

std::span<const AreaCommand<CaptureContext>> capture_commands() {
  auto async = Runs::async;
  static const std::vector<AreaCommand<CaptureContext>> commands{
      {"capture_start", kMainLabel, async, {req("id", uuid), req("language", text)}, capture_start, {}},
      {"capture_stop", kMainLabel, async, {opt("transcribe", boolean)}, capture_stop, {}},
      {"capture_status", kMainLabel, async, {}, capture_status, {}},
      {"capture_import", kMainLabel, async, {req("id", uuid)}, capture_import, {}},
      {"capture_preview_start",
       kMainLabel,
       async,
       {req("id", uuid), req("options", object)},
       capture_preview_start,
       {}},
      {"capture_preview", kMainLabel, async, {req("id", uuid), req("options", object)}, capture_preview, {}},
      {"list_microphones", kMainLabel, async, {}, list_microphones, {}},
      {"select_microphone", kMainLabel, async, {opt("deviceId", text)}, select_microphone, {}},
      {"microphone_prefer_built_in", kMainLabel, async, {req("enabled", boolean)}, microphone_prefer_built_in, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
