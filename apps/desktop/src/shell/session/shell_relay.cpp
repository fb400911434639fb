#include "shell/session/shell_relay.h"

#include <mutex>
#include <optional>

#include "bridge/trust.h"
#include "shell/session/session.h"

namespace quorin::desktop {

namespace {

// The state of the dictation the page shows, with its job while queued or transcribing.
struct Shown {
  std::string state;
  std::optional<Uuid> job;
};

Shown shown(SessionState& session) {
  std::lock_guard lock(session.message_mutex);
  const auto& m = session.last_message;
  Shown out;
  if (!m || !m->is_object()) return out;
  auto state = m->find("state"), job = m->find("job_id");
  if (state == m->end() || !state->is_string()) return out;
  out.state = state->get<std::string>();
  if ((out.state == "transcribing" || out.state == "queued") && job != m->end() && job->is_string())
    out.job = Uuid::parse(job->get_ref<const std::string&>());
  return out;
}

void relay_model(RelayContext& area) {
  if (auto readiness = area.local_engine.readiness())
    emit_to(area.session.desktop, kOverlayLabel, "quorin-model", readiness->dump());
}

}  // namespace

bool relay_pass(RelayContext& area, RelayState& relay) {
  auto& session = area.session;
  bool recording = false;
  if (auto status = session.recorder.status()) {
    // The page takes a status only for the capture it runs: an idle recorder's, unchanged, is sent once.
    auto text = status->to_json().dump();
    recording = status->active;
    if (status->active || text != relay.last_status) {
      emit_to(session.desktop, kMainLabel, "quorin-capture-status", text);
      relay.last_status = std::move(text);
    }
  }
  auto now = shown(session.state);
  if (now.job)
    if (auto service = area.jobs())
      if (auto job = (*service)->job(*now.job))
        emit_to(session.desktop, kMainLabel, "quorin-job-status", api::to_json_text(*job));
  const bool panel_shown = refresh_overlay_for_status(session);
  relay.pass = static_cast<std::uint8_t>((relay.pass + 1) % 5);
  // The panel shows the engine's readiness only for a queued dictation.
  const bool queued = now.state == "queued";
  if (relay.pass == 0 && queued) relay_model(area);
  return recording || now.job || queued || panel_shown;
}

void relay_shell_events(RelayContext& area, std::stop_token stop, std::chrono::milliseconds period) {
  const auto wake = area.session.state.relay_wake;
  area.session.recorder.on_status_change([wake] { wake->notify_one(); });
  RelayState relay;
  bool again = true;
  for (;;) {
    // Idle, with the panel hidden, a pass has nothing to send: the relay sleeps until woken.
    (void)wake->wait(stop, again ? std::optional(std::chrono::steady_clock::duration(period)) : std::nullopt);
    if (stop.stop_requested()) return;
    if (area.session.quitting->load()) {
      again = true;  // an abandoned quit is seen on time
      continue;
    }
    again = relay_pass(area, relay);
  }
}

void relay_job_changes(platform::Desktop& desktop, Broadcast<api::Job>::Receiver receiver, std::stop_token stop) {
  for (;;) {
    auto item = receiver.recv(stop);
    if (stop.stop_requested() || std::holds_alternative<Broadcast<api::Job>::Closed>(item)) return;
    // A lagging receiver goes on from the oldest change still held; the dropped ones are not sent.
    if (const auto* job = std::get_if<api::Job>(&item))
      emit_to(desktop, kMainLabel, "quorin-job-status", api::to_json_text(*job));
  }
}

void start_shell_relays(RelayContext& area, Broadcast<api::Job>::Receiver jobs) {
  area.relays.emplace_back(
      [&area](std::stop_token stop) { relay_shell_events(area, stop, std::chrono::milliseconds(100)); });
  area.relays.emplace_back([&desktop = area.session.desktop, jobs = std::move(jobs)](std::stop_token stop) mutable {
    relay_job_changes(desktop, std::move(jobs), stop);
  });
}

}  // namespace quorin::desktop
