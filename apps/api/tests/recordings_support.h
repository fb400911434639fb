#pragma once
// Fixtures of the recording store tests: a store over a temporary data folder with a fake clock,
// metadata builders and audio sources that misbehave on request.
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "lib/clock.h"
#include "lib/crypto.h"
#include "lib/store.h"
#include "limits/storage_budget.h"
#include "recordings/store.h"
#include "recordings/wire.h"
#include "test_support.h"

namespace quorin::api::testing {

namespace fs = std::filesystem;

inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline RecordingMetadata metadata_for(std::uint64_t byte_length, Uuid id = Uuid::generate_v4()) {
  RecordingMetadata m;
  m.id = id;
  m.created_at_ms = 1'700'000'000'000;
  m.mime_type = "audio/wav";
  m.byte_length = byte_length;
  m.duration_ms = 1000;
  m.input_language = InputLanguage::en;
  m.capture_state = CaptureState::complete;
  return m;
}

// A data folder with its recording store; the budget starts no rescans.
struct RecordingStoreFixture {
  explicit RecordingStoreFixture(Limits limits = {}, std::uint64_t max_upload = 1073741824ULL) {
    budget = StorageBudget::create(dir.path(), limits, nullptr, clock);
    store = new_recording_store(dir.path(), budget, limits.device_upload_concurrency, max_upload, clock);
    fs::create_directories(store->recordings_root);
  }
  fs::path root() const { return store->recordings_root; }
  fs::path final_dir(const Uuid& id) const { return stored_recording_dir(root(), id); }
  fs::path staging(const Uuid& id) const { return uploading_dir(root(), id); }

  quorin::testing::TempDir dir;
  FakeClock clock;
  std::shared_ptr<StorageBudget> budget;
  std::shared_ptr<RecordingStore> store;
};

// Hands out a string in pieces, then ends or fails as told.
class StringSource final : public AudioSource {
 public:
  enum class Ending { end, timed_out, failed };
  explicit StringSource(std::string bytes, std::size_t piece = 65536, Ending ending = Ending::end)
      : bytes_(std::move(bytes)), piece_(piece), ending_(ending) {}
  std::function<void()> before_each_read;  // e.g. to try other operations while the upload runs

  Result<std::size_t, Failure> read(std::span<char> buffer, SteadyTime) override {
    if (before_each_read) before_each_read();
    if (pos_ < bytes_.size()) {
      std::size_t n = std::min({piece_, buffer.size(), bytes_.size() - pos_});
      std::copy_n(bytes_.data() + pos_, n, buffer.data());
      pos_ += n;
      return n;
    }
    if (ending_ == Ending::timed_out) return std::unexpected(Failure{true, std::nullopt});
    if (ending_ == Ending::failed) return std::unexpected(Failure{false, std::nullopt});
    return 0;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  Ending ending_;
  std::size_t pos_{0};
};

inline std::string storage_sentence() { return std::string(kStorageFailedMessage); }

}  // namespace quorin::api::testing

namespace quorin::api {

// The recording tests name these unqualified.
using testing::metadata_for;
using testing::read_bytes;
using testing::RecordingStoreFixture;
using testing::StringSource;
using testing::write_bytes;

}  // namespace quorin::api
