#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/capture_store_port.h"

namespace quorin::desktop::testing {

// The captures' audio in memory, by id: a capture's whole file and, while it records, its audio up
// to the last save. A file past the caller's limit, or an unknown id, is the store's failure.
class FakeCaptureStore final : public CaptureStorePort {
 public:
  explicit FakeCaptureStore(std::filesystem::path root = "captures") : root_(std::move(root)) {}
  void put(const Uuid& id, std::string audio);
  void put_preview(const Uuid& id, std::string audio);

  const std::filesystem::path& root() const override { return root_; }
  std::expected<void, std::string> settle_captures() override;
  std::expected<std::vector<Uuid>, std::string> list_recording_ids() override;
  std::expected<std::string, std::string> read_recording_audio(const Uuid& id, std::uint64_t max_bytes) override;
  std::expected<std::string, std::string> read_preview_audio(const Uuid& id) override;

 private:
  std::filesystem::path root_;
  std::mutex m_;
  std::map<Uuid, std::string> audio_, previews_;
};

}  // namespace quorin::desktop::testing
