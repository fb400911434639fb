// Reading, listing, repairing and deleting capture folders. Readers go by what the documents
// vouch for (byte_length, pcm_bytes), never by how long the files happen to be.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/log.h"
#include "quorin/platform/file_io.h"
#include "quorin/platform/files.h"
#include "storage/atomic_json.h"
#include "storage/capture_store.h"

namespace quorin::desktop::storage {

namespace fs = std::filesystem;

namespace {

StoreResult<Recording> repair(const fs::path& folder, Recording record) {
  // A zero rate or channel count is never written by the store; refuse rather than divide.
  if (!record.sample_rate || !record.channels || *record.sample_rate == 0 || *record.channels == 0)
    return storage_failure();
  auto audio = open_existing(folder / kAudioFile, platform::open_flags::read_write);
  if (!audio) return storage_failure();
  auto length = file_size(audio->get());
  if (!length) return storage_failure();

  const std::uint64_t frame_bytes = 2ull * *record.channels;
  const std::uint64_t on_disk = *length >= kHeaderBytes ? *length - kHeaderBytes : 0;
  const std::uint64_t frames = on_disk / frame_bytes;
  const std::uint64_t data_bytes = frames * frame_bytes;
  if (!set_file_size(audio->get(), kHeaderBytes + data_bytes)) return storage_failure();
  auto header = audio::capture_wav_header(data_bytes, *record.sample_rate, *record.channels);
  if (!write_all_at(audio->get(), header, 0) || !flush_data(audio->get())) return storage_failure();

  record.byte_length = data_bytes > 0 ? kHeaderBytes + data_bytes : 0;
  record.duration_ms = frames * 1000 / *record.sample_rate;
  record.capture_state = std::string(kInterrupted);
  TRY(write_json_atomic(folder / kRecordFile, record));
  return record;
}

template <class T>
std::optional<T> read_document(const fs::path& path) {
  auto text = api::read_file(path);
  if (!text) return std::nullopt;
  auto value = json::parse_strict(*text);
  if (!value) return std::nullopt;
  auto record = T::from_json(*value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

StoreResult<std::vector<std::pair<Uuid, std::string>>> uuid_entries(const CaptureStore& store) {
  std::vector<std::pair<Uuid, std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(store.root, ec);
  if (ec) return storage_failure();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return storage_failure();
    std::string name = it->path().filename().string();
    if (auto id = Uuid::parse(name)) out.emplace_back(*id, std::move(name));
  }
  if (ec) return storage_failure();
  return out;
}

}  // namespace

StoreResult<std::optional<Recording>> load_recording(const CaptureStore& store, const Uuid& id, bool active) {
  const fs::path folder = recording_dir(store, id);
  auto text = api::read_file(folder / kRecordFile);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::optional<Recording>();
    return storage_failure();
  }
  auto value = json::parse_strict(*text);
  auto record = value ? Recording::from_json(*value) : Result<Recording, std::string>(std::unexpected(value.error()));
  if (!record) {
    // The whole capture is kept aside with its audio, so later listings go on without it while
    // deleting the whole history still reaches it.
    auto aside = folder;
    aside += std::string(kSetAsideMark) + std::to_string(Clock::system().now_ms());
    bool moved = platform::rename_path(folder, aside);
    log::warn("capture {} has a damaged record ({}); {}", id.str(), record.error(),
              moved ? "set its folder aside" : "it could not be set aside");
    return storage_failure();
  }
  if (active || record->capture_state != kCapturing) return std::optional<Recording>(std::move(*record));
  return std::optional<Recording>(TRY(repair(folder, std::move(*record))));
}

StoreResult<std::vector<Recording>> list_recordings(const CaptureStore& store, const RecorderLoad& recorder) {
  auto entries = TRY(uuid_entries(store));
  std::vector<Recording> records;
  for (const auto& [id, name] : entries) {
    auto loaded = load_recording(store, id, true);
    if (!loaded || !*loaded) continue;
    if ((*loaded)->capture_state == kCapturing) {
      // Only the recorder knows whether this is its running capture or one left by a crash.
      auto through_recorder = recorder(id);
      if (!through_recorder || !*through_recorder) continue;
      records.push_back(std::move(**through_recorder));
    } else {
      records.push_back(std::move(**loaded));
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const Recording& a, const Recording& b) { return a.created_at_ms > b.created_at_ms; });
  return records;
}

StoreResult<void> remove_set_aside_captures(const CaptureStore& store) {
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (fs::directory_iterator it(store.root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    auto mark = name.find(kSetAsideMark);
    if (mark == std::string::npos || !Uuid::parse(std::string_view(name).substr(0, mark))) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) doomed.push_back(it->path());
  }
  if (ec) return storage_failure();
  for (const auto& path : doomed)
    if (!platform::remove_tree(path)) return storage_failure();
  return {};
}

StoreResult<std::vector<Uuid>> list_recording_ids(const CaptureStore& store) {
  auto entries = TRY(uuid_entries(store));
  std::vector<Uuid> ids;
  ids.reserve(entries.size());
  for (const auto& entry : entries) ids.push_back(entry.first);
  return ids;
}

Result<std::size_t, std::string> CaptureAudioStream::read(std::span<char> buffer) {
  const std::uint64_t left = size_ - offset_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
  if (want == 0) return std::size_t{0};
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(buffer.data()), want);
  // The length was fixed at opening; a file that shrank since is a failure, not a short answer.
  if (!read_exact_at(fd_.get(), bytes, offset_)) return storage_failure();
  offset_ += want;
  return want;
}

StoreResult<CaptureAudioStream> read_recording_audio(const CaptureStore& store, const Uuid& id) {
  auto fd = open_existing(recording_dir(store, id) / kAudioFile, platform::open_flags::read);
  if (!fd) return storage_failure();
  auto size = file_size(fd->get());
  if (!size) return storage_failure();
  return CaptureAudioStream(std::move(*fd), *size);
}

StoreResult<std::string> read_preview_audio(const CaptureStore& store, const Uuid& id) {
  auto loaded = TRY(load_recording(store, id, true));
  if (!loaded) return std::unexpected(std::string(kRecordingNotFound));
  const Recording& r = *loaded;
  if (r.byte_length <= kHeaderBytes || r.byte_length > kMaxPreviewBytes)
    return std::unexpected(std::string(kNoPreviewAudio));
  if (!r.sample_rate) return std::unexpected(std::string(kMissingSampleRate));
  if (!r.channels || *r.channels == 0) return std::unexpected(std::string(kMissingChannels));
  const std::uint64_t data_bytes = r.byte_length - kHeaderBytes;
  if (*r.sample_rate == 0 || data_bytes % (2ull * *r.channels) != 0)
    return std::unexpected(std::string(kIncompletePcmFrame));

  auto fd = open_existing(recording_dir(store, id) / kAudioFile, platform::open_flags::read);
  if (!fd) return storage_failure();
  // A fresh header for exactly the committed bytes, whatever the file has grown to since.
  std::string wav(r.byte_length, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(wav.data());
  if (!read_exact_at(fd->get(), std::span(bytes + kHeaderBytes, data_bytes), kHeaderBytes)) return storage_failure();
  auto header = audio::capture_wav_header(data_bytes, *r.sample_rate, *r.channels);
  std::memcpy(bytes, header.data(), header.size());
  return wav;
}

bool prepared_is_committed(const PreparedStamp& stamp, const Recording& recording, std::uint64_t pcm_file_size) {
  return stamp.source_bytes == recording.byte_length && stamp.pcm_bytes > 0 && stamp.pcm_bytes % 2 == 0 &&
         (stamp.complete || recording.capture_state == kCapturing) && pcm_file_size >= stamp.pcm_bytes;
}

std::optional<CommittedPrepared> read_prepared_for_preview(const CaptureStore& store, const Uuid& id,
                                                           const Recording& recording) {
  const fs::path folder = recording_dir(store, id);
  auto stamp = read_document<PreparedStamp>(folder / kStampFile);
  if (!stamp) return std::nullopt;
  const fs::path pcm = folder / kPreparedFile;
  auto st = platform::path_info(pcm);
  if (!st || st->kind != platform::FileKind::file) return std::nullopt;
  if (!prepared_is_committed(*stamp, recording, st->size)) return std::nullopt;
  return CommittedPrepared{pcm, stamp->pcm_bytes};
}

StoreResult<void> delete_recording_files(const CaptureStore& store, const Uuid& id) {
  const fs::path folder = recording_dir(store, id);
  if (!platform::path_info(folder, false)) return storage_failure();
  if (!platform::remove_tree(folder)) return storage_failure();
  return {};
}

}  // namespace quorin::desktop::storage
