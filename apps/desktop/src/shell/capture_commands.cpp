#include "shell/capture_commands.h"

#include <chrono>
#include <thread>

#include "bridge/trust.h"
#include "jobs/runtime.h"
#include "latency/registry.h"
#include "shell/shell.h"
#include "shell/transcription/capture_import.h"

namespace quorin::desktop {

namespace {

using enum ArgType;

constexpr const char* kMaintenanceBusy = "History maintenance is in progress. Try recording again shortly.";
constexpr const char* kCleanupPending = "History cleanup is finishing. Try recording again after the app reloads.";
constexpr const char* kCaptureDisabled = "Capture is disabled during a probe or shutdown.";

template <class T>
CommandResult status_answer(std::expected<T, std::string> status) {
  if (!status) return std::unexpected(status.error());
  return status->to_json();
}

CommandResult microphone_answer(std::expected<MicrophoneState, std::string> state) {
  if (!state) return std::unexpected(state.error());
  return microphone_state_json(*state);
}

// Async commands run on the shared pool, so the recorder's blocking replies never hold the UI.
CommandResult capture_start(CommandContext& c) {
  auto& shell = c.shell;
  auto permit = shell.maintenance.try_acquire();
  if (!permit) return std::unexpected(kMaintenanceBusy);
  if (shell.cleanup_reload.load()) return std::unexpected(kCleanupPending);
  if (shell.probe || shell.quitting->load()) return std::unexpected(kCaptureDisabled);
  auto id = c.args.uuid("id");
  api::latency_mark(id, "capture_requested");
  auto started = shell.recorder.start(id, c.args.text("language"));
  if (started) {
    // Until the session relay records the target when it sends a start, a dictation started
    // without one takes the window that has the focus now; a start from this program's own
    // window is then only copied.
    auto& targets = shell.delivery.targets;
    if (!targets.has_entry(id.str())) targets.remember_delivery_target(id.str(), shell.desktop.input());
    targets.mark_session_captured(id.str());
    if (const auto& probe_target = shell.delivery.probe_target)
      if (auto target = probe_target()) targets.record_session_target(id.str(), target);
  }
  return status_answer(std::move(started));
}

CommandResult capture_stop(CommandContext& c) {
  auto& recorder = c.shell.recorder;
  auto before = recorder.status();
  if (!before) return std::unexpected(before.error());
  if (before->id) api::latency_mark(*before->id, "stop_accepted");
  auto accepted = std::chrono::steady_clock::now();
  auto stopped = recorder.stop();
  if (stopped && stopped->id) {
    c.shell.delivery.stops.add(*stopped->id, accepted);
    if (!c.shell.probe && !c.shell.delivery.probe_target)
      c.shell.delivery.targets.refresh_delivery_target(stopped->id->str(), c.shell.desktop.input(),
                                                       c.shell.delivery.own_pid);
  }
  if (stopped && stopped->id) api::latency_mark(*stopped->id, "audio_durable");
  return status_answer(std::move(stopped));
}

CommandResult capture_status(CommandContext& c) { return status_answer(c.shell.recorder.status()); }

CommandResult list_microphones(CommandContext& c) { return microphone_answer(c.shell.recorder.list_microphones()); }

CommandResult select_microphone(CommandContext& c) {
  return microphone_answer(c.shell.recorder.select_microphone(c.args.optional_text("deviceId")));
}

CommandResult microphone_prefer_built_in(CommandContext& c) {
  return microphone_answer(c.shell.recorder.prefer_built_in(c.args.boolean("enabled")));
}

CommandResult capture_import(CommandContext& c) {
  auto id = c.args.uuid("id");
  api::latency_mark(id, "audio_import_requested");
  // The import never refuses for maintenance: it waits its turn.
  auto permit = c.shell.maintenance.try_acquire();
  while (!permit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    permit = c.shell.maintenance.try_acquire();
  }
  api::latency_mark(id, "audio_import_lock_acquired");
  auto runtime = api::shared_runtime();
  if (!runtime || !(*runtime)->recordings) return std::unexpected(kSavedAudioUnavailable);
  TRY(import_capture(c.shell.recorder, *(*runtime)->recordings, id));
  return json::Value();
}

}  // namespace

std::span<const CommandSpec> capture_commands() {
  auto async = Runs::async;
  static const std::vector<CommandSpec> commands{
      {"capture_start", kMainLabel, async, {req("id", uuid), req("language", text)}, capture_start, {}},
      {"capture_stop", kMainLabel, async, {opt("transcribe", boolean)}, capture_stop, {}},
      {"capture_status", kMainLabel, async, {}, capture_status, {}},
      {"capture_import", kMainLabel, async, {req("id", uuid)}, capture_import, {}},
      {"list_microphones", kMainLabel, async, {}, list_microphones, {}},
      {"select_microphone", kMainLabel, async, {opt("deviceId", text)}, select_microphone, {}},
      {"microphone_prefer_built_in", kMainLabel, async, {req("enabled", boolean)}, microphone_prefer_built_in, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
