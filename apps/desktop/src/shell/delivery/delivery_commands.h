#pragma once
// The main page's delivery commands: `prepare_delivery` (the text to deliver for a finished job)
// and `deliver_transcript` (paste it once into the dictation's target, or copy it).
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "lib/uuid.h"
#include "quorin/platform/synthetic_input.h"
#include "shell/core/ports/service_ports.h"
#include "shell/delivery/delivery_area.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

// What the delivery commands reach, bound by the composition root (startup/shell.h): the
// session for its notices, its stops and the preferences of the paste.
struct DeliveryContext {
  DeliveryArea& delivery;
  SessionContext& session;
  const std::filesystem::path& data_root;
  // The job a text belongs to, the modes' store opened, and the job's live processing.
  const PortSource<JobsReader>& jobs;
  const PortSource<ModeSettingsPort>& mode_settings;
  const PortSource<DeliveryPort>& service;
};

std::span<const AreaCommand<DeliveryContext>> delivery_commands();

// The session relay tells the delivery targets when a dictation starts, records, ends unrecorded,
// is cancelled, and asks whether its text was pasted.
void connect_delivery_targets(DeliveryContext& area);

// A text the page may not deliver: empty after trimming Unicode white space, larger than 4 MiB
// or holding a NUL.
bool unusable_text(std::string_view text);

// A finished dictation whose text and job have been checked.
struct Delivery {
  Uuid session;
  std::string session_id;
  std::string job_id;
  bool command_mode{false};
  std::string text;
};

// The part of `deliver_transcript` after the job checks: claims the job, picks the target,
// pastes or copies, and answers the page.
CommandResult deliver_checked(DeliveryContext& area, const Delivery& delivery);

}  // namespace quorin::desktop
