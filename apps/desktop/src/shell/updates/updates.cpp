#include "shell/updates/updates.h"

#include <chrono>
#include <thread>

#include "bridge/trust.h"
#include "lib/product.h"
#include "quorin/platform/process.h"
#include "shell/recorder/recorder.h"
#include "shell/session/session.h"
#include "shell/session/session_commands.h"
#include "shell/updates/install.h"

namespace quorin::desktop {

namespace {

namespace us = update_security;
using us::Checked;

constexpr std::string_view kBusy = "An update operation is already running.";
constexpr std::string_view kCheckFirst = "Check for an available update first.";
constexpr std::string_view kDownloadFirst = "Download the update first.";
constexpr std::string_view kPublisher = "The publisher signature could not be verified.";
constexpr std::string_view kVersionMismatch = "The staged update version does not match this installation.";
constexpr std::string_view kFinishFirst = "Finish recording and transcription before updating.";
constexpr std::string_view kJobsUnknown = "Cannot verify that saved jobs are idle.";
constexpr std::uint64_t kFeedLimit = 65536;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

std::uint64_t system_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::uint64_t now_seconds(const UpdatesState& state) {
  return state.now_seconds ? state.now_seconds() : system_seconds();
}

template <class Change>
void change_status(UpdatesState& state, Change change) {
  std::lock_guard lock(state.status_mutex);
  change(state.status);
}

Checked<std::string> trust_key(const UpdatesState& state) {
  if (state.settings.pubkey.empty()) return refuse("Missing updater trust key.");
  return state.settings.pubkey;
}

// The release-acceptance step of check, download and install.
Checked<void> accept_release(UpdatesState& state, const us::VerifiedRelease& release) {
  auto key = TRY(trust_key(state));
  auto manifest = TRY(us::verify_release_envelope(release.envelope, key));
  auto previous = TRY(us::load_rollback_record(state.rollback_record, key));
  return us::check_release_freshness(manifest, state.installed_version, us::kRunningTarget, now_seconds(state),
                                     previous);
}

// The feed's own release record: a newer version than the installed one, or none.
Checked<std::optional<UpdateDescriptor>> evaluate_feed(const json::Value& feed, const std::string& installed) {
  auto invalid = refuse("The update feed's release record is invalid.");
  auto version = feed.find("version");
  const auto& entry = feed.at("platforms").at(std::string(us::kRunningTarget));
  if (version == feed.end() || !version->is_string()) return invalid;
  auto offered = us::parse_semver(version->get<std::string>(), false);
  auto running = us::parse_semver(installed, false);
  if (!offered || !running) return invalid;
  if (us::compare(*offered, *running) <= 0) return std::optional<UpdateDescriptor>();
  auto signature = entry.find("signature");
  if (signature == entry.end() || !signature->is_string()) return invalid;
  UpdateDescriptor d{version->get<std::string>(), installed, std::nullopt, signature->get<std::string>()};
  if (auto notes = feed.find("notes"); notes != feed.end() && notes->is_string()) d.notes = notes->get<std::string>();
  return std::optional<UpdateDescriptor>(std::move(d));
}

// The publisher's signature of the artifact bytes, made with the update-signing key.
Checked<void> check_publisher_signature(const UpdatesState& state, const UpdateDescriptor& update,
                                        std::string_view bytes, const us::ArtifactDigest* known = nullptr) {
  if (!us::minisign_verify(state.settings.pubkey, update.signature, bytes, known)) return refuse(kPublisher);
  return {};
}

// Everything the installation verifies, on the staged values.
Checked<void> verify_staged(UpdatesState& state) {
  TRY(accept_release(state, *state.staged_release));
  TRY(verify_downloaded_artifact(state.staged_release->manifest, *state.staged_artifact));
  return check_publisher_signature(state, *state.staged_update, *state.staged_artifact);
}

CommandResult snapshot(UpdatesState& state) { return update_status_json(state); }

// Every update command is the main window's own.
template <CommandResult (*Body)(UpdatesContext&)>
CommandResult in_main(CommandCall<UpdatesContext>& c) {
  if (auto trusted = ensure_trusted_window(c.window, kMainLabel); !trusted) return std::unexpected(trusted.error());
  return Body(c.area);
}

Checked<us::VerifiedRelease> check_feed(UpdatesState& state) {
  const auto& settings = state.settings;
  if (settings.endpoints.empty() || settings.endpoints.front().empty()) return refuse("Missing update endpoint.");
  auto address =
      TRY(us::update_feed_url(settings.endpoints.front(), us::kRunningTarget, settings.client.approved_host));
  std::stop_source never;  // the check has a signal of its own that nothing sets
  FetchOptions options{kFeedLimit, never.get_token(), {}, std::chrono::steady_clock::now() + state.check_timeout};
  auto body = TRY(fetch_update_body(settings.client, address, options));
  auto feed = json::parse_strict(body);
  if (!feed) return refuse("The update server returned invalid release data. Try again later.");
  auto key = TRY(trust_key(state));
  auto release = TRY(us::parse_release_feed(*feed, us::kRunningTarget, key, settings.client.approved_host));
  TRY(accept_release(state, release));
  auto update = TRY(evaluate_feed(*feed, state.installed_version));
  TRY(us::save_rollback_record(state.rollback_record, release.envelope));
  change_status(state, [&](UpdateStatus& s) {
    s.stage = update ? "available" : "current";
    s.available = update ? std::optional(update->version) : std::nullopt;
    s.notes = update ? update->notes : std::nullopt;
    s.checked_at = now_seconds(state);
  });
  state.staged_update = std::move(update);
  return release;
}

Checked<std::shared_ptr<const std::string>> download(UpdatesState& state, std::stop_token cancel) {
  const auto& release = *state.staged_release;
  FetchOptions options{release.manifest.size, cancel,
                       [&state](std::uint64_t n) { change_status(state, [n](UpdateStatus& s) { s.downloaded = n; }); },
                       std::nullopt};
  auto artifact = TRY(fetch_update_artifact(state.settings.client, release.artifact_url, options));
  auto bytes = std::make_shared<const std::string>(std::move(artifact.bytes));
  TRY(accept_release(state, release));
  TRY(verify_downloaded_artifact(release.manifest, *bytes, &artifact.digest));
  TRY(check_publisher_signature(state, *state.staged_update, *bytes, &artifact.digest));
  if (cancel.stop_requested()) return refuse(kDownloadCanceled);
  return bytes;
}

// Nothing that could lose work is going on.
Checked<void> work_idle(UpdatesContext& area) {
  auto status = area.session.recorder.status();
  if (!status) return std::unexpected(status.error());
  if (status->active) return refuse(kFinishFirst);
  if (area.session.state.pending_start.get()) return refuse(kFinishFirst);
  if (auto message = area.session.state.message(); message && message->is_object()) {
    auto state = message->find("state");
    if (state != message->end() && state->is_string()) {
      auto s = state->get<std::string>();
      if (s == "saving" || s == "queued" || s == "capturing" || s == "requesting" || s == "transcribing")
        return refuse(kFinishFirst);
    }
  }
  auto port = area.jobs();
  if (!port) return refuse(kJobsUnknown);
  auto jobs = (*port)->jobs();
  if (!jobs) return refuse(kJobsUnknown);
  if (!jobs->empty()) return refuse("Wait for saved transcription jobs to finish before updating.");
  return {};
}

// The versions of the staged update, its release and this installation agree.
Checked<void> versions_agree(const UpdatesState& state) {
  const auto& update = *state.staged_update;
  if (update.version != state.staged_release->manifest.version || update.found_against != state.installed_version)
    return refuse(kVersionMismatch);
  auto staged = us::parse_semver(update.version, false);
  if (!staged) return refuse("Invalid update version.");
  auto running = us::parse_semver(state.installed_version, false);
  if (!running || us::compare(*staged, *running) <= 0) return refuse(kVersionMismatch);
  return {};
}

// The take-down and installation, after the pre-checks.
Checked<void> take_down_and_install(UpdatesContext& area) {
  auto& state = area.state;
  TRY(saved_audio_flushed(area.session.recorder.stop()));
  set_recording_cues(area.session, false, false);
  if (area.local_engine.stop()) {
    bool idle = false;
    for (int i = 0; i < state.engine_reads && !idle; ++i) {
      idle = area.local_engine.idle();
      if (!idle) std::this_thread::sleep_for(state.engine_read_interval);
    }
    if (!idle) return refuse("The model runtime is still stopping. Try updating again shortly.");
  }
  TRY(verify_staged(state));
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec).filename();
  if (ec || program.empty()) return refuse(kInstallerFailed);
  TRY(install_application_folder(*state.staged_artifact, area.app_dir, program.string()));
  platform::request_restart(area.app_dir / program, state.restart_args);
  area.session.desktop.exit(0);
  return {};
}

}  // namespace

std::expected<void, std::string> saved_audio_flushed(const std::expected<RecorderStatus, std::string>& stopped) {
  if (!stopped) return refuse(stopped.error() == kRecorderGone ? "Could not flush saved audio." : stopped.error());
  if (stopped->error && !stopped->drain_confirmed) return refuse("Saved audio could not be flushed. Update postponed.");
  return {};
}

json::Value update_status_json(UpdatesState& state) {
  UpdateStatus s;
  {
    std::lock_guard lock(state.status_mutex);
    s = state.status;
  }
  auto optional = [](const auto& v) { return v ? json::Value(*v) : json::Value(); };
  json::Value out = json::Value::object();
  out["installed"] = state.installed_version;
  out["available"] = optional(s.available);
  out["notes"] = optional(s.notes);
  out["stage"] = s.stage.empty() ? "unchecked" : s.stage;
  out["downloaded"] = s.downloaded;
  out["total"] = optional(s.total);
  out["checked_at"] = optional(s.checked_at);
  out["error"] = optional(s.error);
  return out;
}

CommandResult updates_status(UpdatesContext& area) { return snapshot(area.state); }

CommandResult updates_check(UpdatesContext& area) {
  auto& state = area.state;
  if (area.session.probe) return refuse("Update checks are disabled during probes.");
  auto permit = state.operation.try_acquire();
  if (!permit) return refuse(kBusy);
  if (state.staged_artifact) return snapshot(state);
  change_status(state, [](UpdateStatus& s) {
    s.stage = "checking";
    s.error.reset();
  });
  state.staged_update.reset();
  state.staged_release.reset();
  auto release = check_feed(state);
  if (release) {
    state.staged_release = std::move(*release);
  } else {
    state.staged_update.reset();
    change_status(state, [&](UpdateStatus& s) {
      s.stage = "error";
      s.available.reset();
      s.notes.reset();
      s.error = release.error();
    });
  }
  return snapshot(state);
}

CommandResult updates_download(UpdatesContext& area) {
  auto& state = area.state;
  if (area.session.probe) return refuse("Updates are disabled during probes.");
  auto permit = state.operation.try_acquire();
  if (!permit) return refuse(kBusy);
  if (!state.staged_update || !state.staged_release) return refuse(kCheckFirst);
  TRY(accept_release(state, *state.staged_release));
  state.staged_artifact.reset();
  auto signal = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(state.cancel_mutex);
    state.cancel = signal;
  }
  change_status(state, [&](UpdateStatus& s) {
    s.stage = "downloading";
    s.downloaded = 0;
    s.total = state.staged_release->manifest.size;
    s.error.reset();
  });
  auto bytes = download(state, signal->get_token());
  if (signal->stop_requested()) bytes = refuse(kDownloadCanceled);
  {
    std::lock_guard lock(state.cancel_mutex);
    state.cancel.reset();
  }
  if (bytes) {
    state.staged_artifact = std::move(*bytes);
    change_status(state, [](UpdateStatus& s) { s.stage = "ready"; });
  } else {
    change_status(state, [&](UpdateStatus& s) {
      s.stage = "available";
      s.error = bytes.error();
    });
  }
  return snapshot(state);
}

CommandResult updates_cancel(UpdatesContext& area) {
  auto& state = area.state;
  {
    std::lock_guard lock(state.cancel_mutex);
    if (state.cancel) {
      state.cancel->request_stop();
      return json::Value();
    }
  }
  auto permit = state.operation.try_acquire();
  if (!permit) return refuse(kBusy);
  state.staged_update.reset();
  state.staged_artifact.reset();
  state.staged_release.reset();
  change_status(state, [](UpdateStatus& s) {
    s.stage = "unchecked";
    s.available.reset();
    s.notes.reset();
    s.downloaded = 0;
    s.total.reset();
    s.error.reset();
  });
  return json::Value();
}

CommandResult updates_install(UpdatesContext& area) {
  auto& state = area.state;
  auto& session = area.session;
  if (session.probe) return refuse("In-app installation is unavailable in this build or during probes.");
  auto maintenance = session.maintenance.try_acquire();
  if (!maintenance) return refuse("Wait for recording or history maintenance to finish.");
  auto permit = state.operation.try_acquire();
  if (!permit) return refuse(kBusy);
  if (!state.staged_update || !state.staged_artifact) return refuse(kDownloadFirst);
  if (!state.staged_release) return refuse(kCheckFirst);
  TRY(verify_staged(state));
  TRY(versions_agree(state));
  TRY(work_idle(area));
  // Checked and downloaded, but this copy cannot replace its own folder.
  if (!application_folder_writable(area.app_dir)) return refuse(kFolderNotWritable);
  if (session.quitting->exchange(true)) return refuse(with_product_name<"{product} is already shutting down.">);

  change_status(state, [](UpdateStatus& s) {
    s.stage = "installing";
    s.error.reset();
  });
  auto installed = take_down_and_install(area);
  if (installed) {
    // The program is ending; both permits stay taken until it has.
    state.held_until_exit.push_back(std::move(*maintenance));
    state.held_until_exit.push_back(std::move(*permit));
    return snapshot(state);
  }
  session.quitting->store(false);
  change_status(state, [&](UpdateStatus& s) {
    s.stage = "ready";
    s.error = installed.error();
  });
  return snapshot(state);
}

std::span<const AreaCommand<UpdatesContext>> updates_commands() {
  auto loop = Runs::loop;
  auto async = Runs::async;
  static const std::vector<AreaCommand<UpdatesContext>> commands{
      {"updates_status", kMainLabel, loop, {}, in_main<updates_status>, {}},
      {"updates_check", kMainLabel, async, {}, in_main<updates_check>, {}},
      {"updates_download", kMainLabel, async, {}, in_main<updates_download>, {}},
      {"updates_install", kMainLabel, async, {}, in_main<updates_install>, {}},
      {"updates_cancel", kMainLabel, loop, {}, in_main<updates_cancel>, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
