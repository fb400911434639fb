#include "startup/capture_store_port.h"

#include "lib/result.h"

#include <fstream>
#include <system_error>

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

class CaptureStoreStub final : public CaptureStorePort {
 public:
  explicit CaptureStoreStub(fs::path root) : root_(std::move(root)) {}
  const fs::path& root() const override { return root_; }

  std::expected<void, std::string> settle_captures() override {
    // Nothing records yet, so nothing is left in progress.
    TRY(list_recording_ids());
    return {};
  }

  std::expected<std::vector<Uuid>, std::string> list_recording_ids() override {
    std::vector<Uuid> ids;
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec)) continue;
      if (auto id = Uuid::parse(it->path().filename().string())) ids.push_back(*id);
    }
    if (ec) return std::unexpected(kCaptureStorageFailed);
    return ids;
  }

  std::expected<std::string, std::string> read_recording_audio(const Uuid& id, std::uint64_t max_bytes) override {
    auto path = root_ / id.str() / "audio.wav";
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size > max_bytes) return std::unexpected(kCaptureStorageFailed);
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::unexpected(kCaptureStorageFailed);
    return bytes;
  }

  std::expected<std::string, std::string> read_preview_audio(const Uuid&) override {
    return std::unexpected(kCaptureStorageFailed);
  }

 private:
  fs::path root_;
};

class RecorderStub final : public RecorderPort {
 public:
  std::expected<RecorderStatusView, std::string> status() override { return RecorderStatusView{}; }
  void stop() override {}
};

}  // namespace

std::expected<std::shared_ptr<CaptureStorePort>, std::string> open_capture_store_stub(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(kCaptureStorageFailed);
  fs::permissions(root, fs::perms::owner_all, ec);
  return std::make_shared<CaptureStoreStub>(root);
}

std::shared_ptr<RecorderPort> spawn_recorder_stub(std::shared_ptr<CaptureStorePort>) {
  return std::make_shared<RecorderStub>();
}

}  // namespace quorin::desktop
