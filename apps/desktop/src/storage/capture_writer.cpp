// Writing a capture. Appends only add sample bytes; a commit sizes audio.wav to what was
// appended, rewrites its header, flushes it, and only then replaces recording.json, so the
// record never vouches for bytes that are not on the volume. The stamp of the prepared copy
// comes last and names the audio size it belongs to, so a crash between the two documents
// leaves them visibly disagreeing rather than wrongly agreeing.
#include <bit>
#include <cerrno>

#include <quorin/platform/file_io.h>

#include "storage/atomic_json.h"
#include "storage/capture_store.h"

namespace quorin::desktop::storage {

namespace fs = std::filesystem;

namespace {

bool valid_language(std::string_view language) { return language == "en" || language == "he" || language == "mixed"; }

void reach(CaptureFiles& files, CommitStep step) {
  if (files.on_commit_step) files.on_commit_step(step);
}

// The copy is a convenience: on any failure it goes, its stamp with it, and the capture goes on.
void drop_prepared(CaptureFiles& files) {
  files.prepared.reset();
  platform::remove_file(files.folder / kStampFile);
}

bool append_prepared(PreparedCopy& copy) {
  if (copy.converted.empty()) return true;
  auto bytes = as_bytes_span(std::span<const std::int16_t>(copy.converted));
  bool ok = write_all_at(copy.pcm.get(), bytes, copy.pcm_bytes);
  if (ok) copy.pcm_bytes += bytes.size();
  copy.converted.clear();
  return ok;
}

std::uint64_t duration_ms(std::uint64_t frames, std::uint32_t sample_rate) {
  return sample_rate == 0 ? 0 : frames * 1000 / sample_rate;
}

StoreResult<void> write_stamp(CaptureFiles& files, std::uint64_t data_bytes) {
  const bool complete = files.recording.capture_state != kCapturing;
  if (complete && !flush_data(files.prepared->pcm.get())) return storage_failure();
  reach(files, CommitStep::prepared_flushed);
  PreparedStamp stamp{kHeaderBytes + data_bytes, files.prepared->pcm_bytes, complete};
  return write_json_atomic(files.folder / kStampFile, stamp);
}

}  // namespace

StoreResult<CaptureStore> open_recording_store(const fs::path& root) {
  if (!create_private_dirs(root)) return storage_failure();
  return CaptureStore{root};
}

fs::path recording_dir(const CaptureStore& store, const Uuid& id) { return store.root / id.str(); }

StoreResult<CaptureFiles> create_recording(const CaptureStore& store, const Uuid& id, std::string_view input_language,
                                           std::uint32_t sample_rate, std::uint16_t channels, const Clock& clock) {
  if (!valid_language(input_language) || sample_rate == 0 || channels == 0)
    return std::unexpected(std::string(kInvalidRecordingConfiguration));

  CaptureFiles files;
  files.folder = recording_dir(store, id);
  // mkdir fails on an existing folder, so an id is never reused.
  if (!platform::make_folder(files.folder)) return storage_failure();
  auto audio = create_new_file(files.folder / kAudioFile, platform::open_flags::read_write);
  if (!audio) return storage_failure();
  files.audio = std::move(*audio);

  files.recording.id = id;
  files.recording.created_at_ms = clock.now_ms();
  files.recording.input_language = std::string(input_language);
  files.recording.sample_rate = sample_rate;
  files.recording.channels = channels;

  if (auto resampler = audio::Resampler::create(sample_rate, channels)) {
    if (auto pcm = create_new_file(files.folder / kPreparedFile, platform::open_flags::write))
      files.prepared = PreparedCopy{std::move(*resampler), std::move(*pcm), 0, {}};
  }

  TRY(write_recording_metadata(files));
  // The capture folder's own entry must survive a power loss too.
  if (!api::sync_dir(store.root)) return storage_failure();
  return files;
}

StoreResult<void> append_capture_audio(CaptureFiles& files, std::span<const std::int16_t> samples) {
  if (samples.empty()) return {};
  // Written where the counted samples end, not at the file's end: bytes a failed append left
  // behind are overwritten instead of shifting every later sample out of frame.
  const std::uint64_t offset = kHeaderBytes + 2 * files.samples_written;
  bool written;
  if constexpr (std::endian::native == std::endian::little) {
    written = write_all_at(files.audio.get(), as_bytes_span(samples), offset);
  } else {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (auto s : samples) {
      bytes.push_back(static_cast<std::uint8_t>(s));
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    written = write_all_at(files.audio.get(), bytes, offset);
  }
  if (!written) return storage_failure();
  files.samples_written += samples.size();

  if (files.prepared) {
    auto& copy = *files.prepared;
    if (!copy.resampler.push(samples, copy.converted) || !append_prepared(copy)) drop_prepared(files);
  }
  return {};
}

StoreResult<void> write_recording_metadata(CaptureFiles& files) {
  const std::uint64_t data_bytes = 2 * files.samples_written;
  const std::uint32_t rate = files.recording.sample_rate.value_or(0);
  const std::uint16_t channels = files.recording.channels.value_or(0);
  const int fd = files.audio.get();

  if (!set_file_size(fd, kHeaderBytes + data_bytes)) return storage_failure();
  reach(files, CommitStep::audio_sized);
  auto header = audio::capture_wav_header(data_bytes, rate, channels);
  if (!write_all_at(fd, header, 0)) return storage_failure();
  reach(files, CommitStep::header_written);
  if (!flush_data(fd)) return storage_failure();
  reach(files, CommitStep::audio_flushed);

  Recording& r = files.recording;
  r.byte_length = data_bytes > 0 ? kHeaderBytes + data_bytes : 0;
  r.duration_ms = channels == 0 ? 0 : duration_ms(files.samples_written / channels, rate);
  r.chunk_count += 1;
  TRY(write_json_atomic(files.folder / kRecordFile, r));
  reach(files, CommitStep::record_written);

  if (files.prepared) {
    if (write_stamp(files, data_bytes))
      reach(files, CommitStep::stamp_written);
    else
      drop_prepared(files);
  }
  return {};
}

StoreResult<void> finish_prepared_audio(CaptureFiles& files, bool interrupted) {
  if (files.prepared) {
    auto& copy = *files.prepared;
    if (!copy.resampler.finish(copy.converted) || !append_prepared(copy)) drop_prepared(files);
  }
  files.recording.capture_state = std::string(interrupted ? kInterrupted : kComplete);
  return write_recording_metadata(files);
}

std::optional<PreparedSnapshot> read_prepared_pcm(const CaptureFiles& files) {
  const auto& r = files.recording;
  if (!files.prepared || files.prepared->pcm_bytes == 0 || !r.sample_rate || !r.channels || *r.channels == 0)
    return std::nullopt;
  PreparedSnapshot snapshot{r, files.folder / kPreparedFile, files.prepared->pcm_bytes};
  snapshot.recording.byte_length = kHeaderBytes + 2 * files.samples_written;
  snapshot.recording.duration_ms = duration_ms(files.samples_written / *r.channels, *r.sample_rate);
  return snapshot;
}

}  // namespace quorin::desktop::storage
