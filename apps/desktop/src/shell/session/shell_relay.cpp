#include "shell/session/shell_relay.h"

#include <condition_variable>
#include <mutex>

#include "bridge/trust.h"
#include "shell/core/service_port.h"
#include "shell/core/shell_core.h"
#include "shell/session/session.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

namespace {

// The job of the dictation the page shows as queued or transcribing.
std::optional<Uuid> shown_job(ShellCore& shell) {
  std::lock_guard lock(session_part(shell).message_mutex);
  const auto& m = session_part(shell).last_message;
  if (!m || !m->is_object()) return std::nullopt;
  auto state = m->find("state"), job = m->find("job_id");
  if (state == m->end() || (*state != "transcribing" && *state != "queued")) return std::nullopt;
  if (job == m->end() || !job->is_string()) return std::nullopt;
  return Uuid::parse(job->get_ref<const std::string&>());
}

void relay_model(ShellCore& shell) {
  if (auto readiness = local_engine_readiness())
    emit_to(shell.desktop, kOverlayLabel, "quorin-model", readiness->dump());
}

}  // namespace

void relay_pass(ShellCore& shell, std::uint8_t& pass) {
  if (auto status = shell.recorder.status())
    emit_to(shell.desktop, kMainLabel, "quorin-capture-status", status->to_json().dump());
  if (auto id = shown_job(shell))
    if (auto service = service_port())
      if (auto job = service->job(*id))
        emit_to(shell.desktop, kMainLabel, "quorin-job-status", api::to_json_text(*job));
  refresh_overlay_for_status(session_context(shell));
  pass = static_cast<std::uint8_t>((pass + 1) % 5);
  if (pass == 0) relay_model(shell);
}

void relay_shell_events(ShellCore& shell, std::stop_token stop, std::chrono::milliseconds period) {
  std::mutex m;
  std::condition_variable_any wake;
  std::uint8_t pass = 0;
  for (;;) {
    {
      std::unique_lock lock(m);
      wake.wait_for(lock, stop, period, [] { return false; });
    }
    if (stop.stop_requested()) return;
    if (shell.quitting->load()) continue;
    relay_pass(shell, pass);
  }
}

void relay_job_changes(ShellCore& shell, Broadcast<api::Job>::Receiver receiver, std::stop_token stop) {
  for (;;) {
    auto item = receiver.recv(stop);
    if (stop.stop_requested() || std::holds_alternative<Broadcast<api::Job>::Closed>(item)) return;
    // A lagging receiver goes on from the oldest change still held; the dropped ones are not sent.
    if (const auto* job = std::get_if<api::Job>(&item))
      emit_to(shell.desktop, kMainLabel, "quorin-job-status", api::to_json_text(*job));
  }
}

void start_shell_relays(ShellCore& shell, Broadcast<api::Job>::Receiver jobs) {
  relays_part(shell).emplace_back(
      [&shell](std::stop_token stop) { relay_shell_events(shell, stop, std::chrono::milliseconds(100)); });
  relays_part(shell).emplace_back([&shell, jobs = std::move(jobs)](std::stop_token stop) mutable {
    relay_job_changes(shell, std::move(jobs), stop);
  });
}

}  // namespace quorin::desktop
