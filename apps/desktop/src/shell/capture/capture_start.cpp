#include "shell/capture/capture_start.h"

#include "shell/capture/capture_area.h"

namespace quorin::desktop {

namespace {

ModeProfileView profile_view(const api::ModeProfile& p) {
  constexpr ModeKind kinds[]{ModeKind::regular, ModeKind::super, ModeKind::command};
  return {kinds[static_cast<int>(p.kind)], {p.application, p.selected_text, p.clipboard}};
}

// Captures the target's context and completes the snapshot with it; a failed capture erases the
// pending context so that nothing waits for it.
void save_captured_mode_task(CaptureContext& area, api::ModeProfile profile, Uuid id,
                             std::optional<platform::TargetWindow> target,
                             std::shared_ptr<const CapturedModesPort> modes) {
  area.runtime.spawn([&area, profile = std::move(profile), id, target, modes = std::move(modes)] {
    std::optional<api::ContextSnapshot> context;
    if (auto* worker = area.delivery.context.get()) {
      if (auto captured = worker->capture_context(id.str(), profile_view(profile), target))
        context = api::ContextSnapshot{captured->application, captured->selected_text, captured->clipboard};
    }
    (void)modes->write_captured_mode(id, std::move(context));
  });
}

// Tells the context worker to forget what it captured for the recording, without waiting.
void post_context_discard(CaptureContext& area, const Uuid& id) {
  if (!area.delivery.context) return;
  area.runtime.spawn([&area, id] { (void)area.delivery.context->discard_captured_context(id.str()); });
}

}  // namespace

std::expected<json::Value, std::string> start_capture(CaptureContext& area, const Uuid& id,
                                                      const std::string& language) {
  auto permit = area.maintenance.try_acquire();
  if (!permit) return std::unexpected(kStartDuringMaintenance);
  if (area.cleanup_reload.load()) return std::unexpected(kCleanupPending);
  if (area.probe || area.quitting->load()) return std::unexpected(kCaptureDisabled);
  auto modes = area.mode_settings();
  if (!modes) return std::unexpected(modes.error().message);
  auto settings = (*modes)->mode_settings();
  if (!settings) return std::unexpected(settings.error().message);

  auto choice = area.session.pending_mode.take();
  auto chosen = choice && choice->first == id.str() ? choice->second : settings->active;
  auto profile = std::ranges::find(settings->profiles, chosen, &api::ModeProfile::id);
  if (profile == settings->profiles.end()) return std::unexpected(kDefaultModeUnavailable);

  area.latency.mark(id, "capture_requested");
  auto target = area.delivery.targets.session_target(id.str());
  bool pending = profile->wants_context();
  auto captured = area.captured_modes();
  if (!captured) return std::unexpected(captured.error().message);
  auto created = (*captured)->save_mode_snapshot(id, *profile, pending);
  if (!created) return std::unexpected(created.error().message);
  if (pending && *created) save_captured_mode_task(area, *profile, id, target, *captured);

  auto started = area.recorder.start(id, language);
  if (!started) {
    // Only what this call created is undone: a refusal because this same capture already runs
    // must not take its snapshot or its context away.
    if (*created) {
      (void)(*captured)->discard_captured_mode(id);
      post_context_discard(area, id);
    }
    return std::unexpected(started.error());
  }
  // The session relay records the target of a shortcut or tray start before it sends it; a start
  // from the page's own button has none, so its text is only copied.
  auto& targets = area.delivery.targets;
  targets.mark_session_captured(id.str());
  if (const auto& probe_target = area.delivery.probe_target)
    if (auto fixture = probe_target()) targets.record_session_target(id.str(), fixture);
  return started->to_json();
}

}  // namespace quorin::desktop
