#pragma once
// What start-up and the page request hook need of the shell's capture store and its recorder
// thread. Until the recorder thread exists, `spawn_recorder_stub` stands in for it.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/uuid.h"

namespace quorin::desktop {

inline constexpr const char* kCaptureStorageFailed = "Recording storage failed; saved audio is retained.";
inline constexpr const char* kRecorderUnavailable = "Native recorder is unavailable.";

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

// The recorder's status, as far as the request hook reads it.
struct RecorderStatusView {
  bool active{false};
  std::optional<Uuid> id;
};

class RecorderPort {
 public:
  virtual ~RecorderPort() = default;
  virtual std::expected<RecorderStatusView, std::string> status() = 0;
  // Finalises the active capture, if any.
  virtual void stop() = 0;
};

// Opens the capture store on its folder, creating the folder.
std::expected<std::shared_ptr<CaptureStorePort>, std::string> open_capture_store(const std::filesystem::path& root);
// A recorder stand-in that never records.
std::shared_ptr<RecorderPort> spawn_recorder_stub(std::shared_ptr<CaptureStorePort> store);

}  // namespace quorin::desktop
