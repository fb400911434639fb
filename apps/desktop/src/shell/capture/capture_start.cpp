#include "shell/capture/capture_start.h"

#include "jobs/mode_snapshots.h"
#include "latency/registry.h"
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
                             std::optional<platform::TargetWindow> target, std::shared_ptr<api::ModeStore> store) {
  area.runtime.spawn([&area, profile = std::move(profile), id, target, store = std::move(store)] {
    std::optional<api::ContextSnapshot> context;
    if (auto* worker = area.delivery.context.get()) {
      if (auto captured = worker->capture_context(id.str(), profile_view(profile), target))
        context = api::ContextSnapshot{captured->application, captured->selected_text, captured->clipboard};
    }
    (void)api::write_captured_mode(*store, id, std::move(context));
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
  auto store = area.capture.mode_store();
  if (!store) return std::unexpected(store.error().message);
  auto settings = api::fetch_mode_settings(**store);
  if (!settings) return std::unexpected(settings.error().message);

  auto choice = area.session.pending_mode.take();
  auto chosen = choice && choice->first == id.str() ? choice->second : settings->active;
  auto profile = std::ranges::find(settings->profiles, chosen, &api::ModeProfile::id);
  if (profile == settings->profiles.end()) return std::unexpected(kDefaultModeUnavailable);

  api::latency_mark(id, "capture_requested");
  auto target = area.delivery.targets.session_target(id.str());
  bool pending = profile->wants_context();
  auto created = api::save_mode_snapshot(**store, id, *profile, pending);
  if (!created) return std::unexpected(created.error().message);
  if (pending && *created) save_captured_mode_task(area, *profile, id, target, *store);

  auto started = area.recorder.start(id, language);
  if (!started) {
    // Only what this call created is undone: a refusal because this same capture already runs
    // must not take its snapshot or its context away.
    if (*created) {
      (void)api::delete_captured_mode(**store, id);
      post_context_discard(area, id);
    }
    return std::unexpected(started.error());
  }
  // Until the session relay records the target when it sends a start, a dictation started
  // without one takes the window that has the focus now; a start from this program's own
  // window is then only copied.
  auto& targets = area.delivery.targets;
  if (!targets.has_entry(id.str())) targets.remember_delivery_target(id.str(), area.desktop.input());
  targets.mark_session_captured(id.str());
  if (const auto& probe_target = area.delivery.probe_target)
    if (auto fixture = probe_target()) targets.record_session_target(id.str(), fixture);
  return started->to_json();
}

}  // namespace quorin::desktop
