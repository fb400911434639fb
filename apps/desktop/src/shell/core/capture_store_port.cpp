#include "shell/core/capture_store_port.h"

#include "lib/result.h"
#include "storage/capture_store.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

// The shell's capture store behind the port start-up and the request hook use.
class CaptureStoreAdapter final : public CaptureStorePort {
 public:
  explicit CaptureStoreAdapter(storage::CaptureStore store) : store_(std::move(store)) {}
  const fs::path& root() const override { return store_.root; }

  std::expected<void, std::string> settle_captures() override {
    // No capture is running at start-up, so every one left capturing is repaired now.
    auto load = [this](const Uuid& id) { return storage::load_recording(store_, id, false); };
    TRY(storage::list_recordings(store_, load));
    return {};
  }

  std::expected<std::vector<Uuid>, std::string> list_recording_ids() override {
    return storage::list_recording_ids(store_);
  }

  std::expected<std::string, std::string> read_recording_audio(const Uuid& id, std::uint64_t max_bytes) override {
    auto stream = TRY(storage::read_recording_audio(store_, id));
    if (stream.size() > max_bytes) return std::unexpected(kCaptureStorageFailed);
    std::string bytes(stream.size(), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      auto n = stream.read(std::span<char>(bytes.data() + filled, bytes.size() - filled));
      if (!n || *n == 0) return std::unexpected(kCaptureStorageFailed);
      filled += *n;
    }
    return bytes;
  }

  std::expected<std::string, std::string> read_preview_audio(const Uuid& id) override {
    return storage::read_preview_audio(store_, id);
  }

 private:
  storage::CaptureStore store_;
};

}  // namespace

std::expected<std::shared_ptr<CaptureStorePort>, std::string> open_capture_store(const fs::path& root) {
  auto store = TRY(storage::open_recording_store(root));
  return std::make_shared<CaptureStoreAdapter>(std::move(store));
}

}  // namespace quorin::desktop
