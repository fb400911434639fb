#pragma once
// What start-up and the page request hook need of the shell's capture store.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/uuid.h"

namespace quorin::desktop {

inline constexpr const char* kCaptureStorageFailed = "Recording storage failed; saved audio is retained.";

class CaptureStorePort {
 public:
  virtual ~CaptureStorePort() = default;
  virtual const std::filesystem::path& root() const = 0;
  // Loads every capture (which settles captures a stopped run left in progress).
  virtual std::expected<void, std::string> settle_captures() = 0;
  // The ids of the capture folders, without loading them.
  virtual std::expected<std::vector<Uuid>, std::string> list_recording_ids() = 0;
  // A capture's whole audio file, refused past `max_bytes`.
  virtual std::expected<std::string, std::string> read_recording_audio(const Uuid& id, std::uint64_t max_bytes) = 0;
  // The audio of the active capture up to its last durable save.
  virtual std::expected<std::string, std::string> read_preview_audio(const Uuid& id) = 0;
};

// Opens the capture store on its folder, creating the folder.
std::expected<std::shared_ptr<CaptureStorePort>, std::string> open_capture_store(const std::filesystem::path& root);

}  // namespace quorin::desktop
