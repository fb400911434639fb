#pragma once
// Saved captures (list and delete) and deleting the whole history, across the shell's capture
// store and the service's stores, which the page sees as one list keyed by the recording id.
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "shell/capture/capture_area.h"
#include "storage/recording.h"

namespace quorin::desktop {

inline constexpr const char* kMaintenanceRunning =
    "Recording or history maintenance is in progress. Try again shortly.";

std::span<const AreaCommand<CaptureContext>> history_commands();

// True when the page's last session message says a dictation is under way.
bool session_in_progress(const std::optional<json::Value>& message);

// The shell's own captures, through the recorder so that the active one is known.
std::expected<std::vector<storage::Recording>, std::string> list_desktop_captures(const RecorderHandle& recorder);

// The rows of `capture_list`: the desktop captures, then the service's recordings they lack,
// newest first (equal times keep that order).
std::expected<std::vector<storage::Recording>, std::string> list_saved_captures(const RecorderHandle& recorder,
                                                                                const RecordingsPort& service);
// One saved capture: the desktop's record, else the service's (null service: it is out of reach); none when neither
// store can read it.
std::expected<std::optional<storage::Recording>, std::string> find_saved_capture(const RecorderHandle& recorder,
                                                                                 const RecordingsPort* service,
                                                                                 const Uuid& id);
// The service's saved jobs, one element per recording: its latest job and request, and the
// earlier jobs oldest first.
std::expected<json::Value, std::string> saved_attempts(const JobsReader& service);
std::expected<storage::Recording, std::string> recording_from_value(const api::RecordingMetadata& metadata);

// Removes one capture everywhere; the caller holds the maintenance permit.
std::expected<void, std::string> delete_capture(CaptureContext& area, const Uuid& id);

struct DeletedCounts {
  std::uint64_t recordings{0};
  std::uint64_t jobs{0};
};
// Deletes every saved dictation; the caller holds the maintenance permit.
std::expected<DeletedCounts, std::string> delete_history(CaptureContext& area);

// Deletes the captures through the recorder in order, stopping at the first failure; counts
// those not in `not_counted`.
std::expected<std::uint64_t, std::string> remove_native_captures(const std::vector<storage::Recording>& captures,
                                                                 const std::set<Uuid>& not_counted,
                                                                 const RecorderHandle& recorder);

}  // namespace quorin::desktop
