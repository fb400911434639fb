#pragma once
// In-app updates: the update state the shell keeps for the whole run, the status record the
// commands answer, one update operation at a time, and the commands status, check, download,
// cancel and install. Nothing is staged on disk but the rollback record; the artifact stays in
// memory until it is installed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "lib/sync.h"
#include "shell/core/ports/service_ports.h"
#include "shell/updates/fetch.h"
#include "update_security/feed.h"

namespace quorin::desktop {

struct SessionContext;
struct RecorderStatus;

// The updater's configuration, fixed for the run: the endpoint templates (the first one is used)
// and the update-signing key. Empty values are placeholders and read as not configured.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  UpdateClient client;
};

struct UpdateStatus {
  std::optional<std::string> available;
  std::optional<std::string> notes;
  std::string stage;
  std::uint64_t downloaded{0};
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> checked_at;
  std::optional<std::string> error;
};

// What the feed's own release record says, accepted by a check: the version, the installed
// version it was found against, the notes and the publisher's signature of the artifact.
struct UpdateDescriptor {
  std::string version;
  std::string found_against;
  std::optional<std::string> notes;
  std::string signature;
};

struct UpdatesState {
  UpdaterSettings settings;
  std::string installed_version;
  std::filesystem::path rollback_record;       // State/update-release.json
  std::vector<std::string> restart_args;       // the command line the installed program restarts with
  std::function<std::uint64_t()> now_seconds;  // the system clock unless a test sets one
  std::chrono::milliseconds check_timeout{30'000};
  int engine_reads{100};
  std::chrono::milliseconds engine_read_interval{50};

  std::mutex status_mutex;
  UpdateStatus status;  // under status_mutex

  TrySemaphore operation{1};
  // Under the operation permit.
  std::optional<UpdateDescriptor> staged_update;
  std::shared_ptr<const std::string> staged_artifact;
  std::optional<update_security::VerifiedRelease> staged_release;

  std::vector<TrySemaphore::Permit> held_until_exit;  // an installation that is ending the program

  std::mutex cancel_mutex;
  std::shared_ptr<std::stop_source> cancel;  // under cancel_mutex
};

// What the update commands reach, bound by the composition root (startup/shell.h).
struct UpdatesContext {
  UpdatesState& state;
  SessionContext& session;
  const std::filesystem::path& app_dir;
  const PortSource<JobsReader>& jobs;  // none may be waiting when an update installs
  const LocalEnginePort& local_engine;
};

// Whether the installation may go on after the recorder's stop answered `stopped`: a recorder
// that is gone never flushed the saved audio; its other texts are passed on.
std::expected<void, std::string> saved_audio_flushed(const std::expected<RecorderStatus, std::string>& stopped);

// The record the page reads, with the running version put in.
json::Value update_status_json(UpdatesState& state);

std::span<const AreaCommand<UpdatesContext>> updates_commands();

// The body of each command.
CommandResult updates_status(UpdatesContext& area);
CommandResult updates_check(UpdatesContext& area);
CommandResult updates_download(UpdatesContext& area);
CommandResult updates_cancel(UpdatesContext& area);
CommandResult updates_install(UpdatesContext& area);

}  // namespace quorin::desktop
