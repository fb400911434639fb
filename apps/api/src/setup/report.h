#pragma once
// The setup report: everything the setup and settings pages draw from, built afresh on every
// call from the live owners (settings, engine, key files, environment, check table).
#include <functional>
#include <optional>
#include <string>

#include "setup/settings.h"
#include "speech/provider_id.h"

namespace quorin::api {

// Whether a provider's last cloud transcription verified its current key.
using ProviderVerified = std::function<bool(ProviderId)>;

struct HardwareFacts {
  unsigned cpu_threads{1};
  std::optional<std::uint64_t> total_ram_bytes;
  std::optional<std::uint64_t> available_ram_bytes;
};
// Processor count and physical memory as the system reports them now.
HardwareFacts hardware_facts();

// The Linux build's word for the one model the desktop app does not run.
inline constexpr std::string_view kParakeetIssue =
    "Parakeet is not included in the Linux app. Choose a Whisper model on this computer.";

// The report as compact JSON, members in their fixed order.
std::string setup_report_json(const SettingsContext& context, const ProviderVerified& verified);

}  // namespace quorin::api
