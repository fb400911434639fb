#include "local_stt/audio_read.h"

#include <cerrno>

#include <quorin/audio/resampler.h>
#include <quorin/audio/wav.h>
#include <quorin/platform/child_process.h>
#include <quorin/platform/file_io.h>

#include "lib/store.h"
#include "lib/text.h"
#include "local_stt/client.h"
#include "local_stt/speech.h"

namespace quorin::api {

namespace {

constexpr std::size_t kConversionFrames = 4096;

ApiError converter_start_error() {
  return ApiError::transient(ErrorCode::provider_unavailable, "Local ffmpeg runtime could not start.");
}

}  // namespace

ApiError pcm_read_error() { return ApiError::transient(ErrorCode::audio_not_saved, "Cannot read saved PCM audio."); }

ApiResult<std::optional<std::string>> read_saved_pcm(const std::filesystem::path& path, std::uint64_t limit, bool raw) {
  UniqueFd fd(platform::open_file(path, platform::open_flags::read));
  if (!fd) return std::unexpected(pcm_read_error());
  std::string file;
  // The header first: anything that is not RIFF/RF64 WAVE is not ours to decode.
  file.resize(12);
  std::size_t got = 0;
  while (got < 12) {
    auto n = platform::read_some(fd.get(), file.data() + got, 12 - got);
    if (n <= 0) return std::optional<std::string>();
    got += static_cast<std::size_t>(n);
  }
  if ((file.compare(0, 4, "RIFF") != 0 && file.compare(0, 4, "RF64") != 0) || file.compare(8, 4, "WAVE") != 0)
    return std::optional<std::string>();
  std::vector<char> buffer(65'536);
  for (;;) {
    auto n = platform::read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(pcm_read_error());
    if (n == 0) break;
    file.append(buffer.data(), static_cast<std::size_t>(n));
    if (file.size() > limit) return std::unexpected(local_byte_limit_error());
  }
  auto wav = audio::parse_wav(bytes_of(file));
  if (!wav) return std::optional<std::string>();
  auto resampler = audio::Resampler::create(wav->sample_rate, wav->channels);
  if (!resampler) return std::unexpected(pcm_read_error());
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> samples;
  const std::size_t chunk = std::size_t{wav->channels} * 2 * kConversionFrames;
  for (std::size_t at = 0; at < wav->data.size(); at += chunk) {
    auto piece = wav->data.subspan(at, std::min(chunk, wav->data.size() - at));
    samples.resize(piece.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(piece[2 * i] | piece[2 * i + 1] << 8);
    if (!resampler->push(samples, out)) return std::unexpected(pcm_read_error());
    if (out.size() > limit / 2) return std::unexpected(local_byte_limit_error());
  }
  if (!resampler->finish(out)) return std::unexpected(pcm_read_error());
  if (out.size() > limit / 2) return std::unexpected(local_byte_limit_error());
  std::string pcm(out.size() * 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto v = static_cast<std::uint16_t>(out[i]);
    pcm[2 * i] = static_cast<char>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<char>(v >> 8);
  }
  if (raw) return std::optional<std::string>(std::move(pcm));
  return std::optional<std::string>(wav_from_pcm_window(bytes_of(pcm)));
}

std::optional<std::string_view> converter_input_format(std::string_view mime_type) {
  auto semicolon = mime_type.find(';');
  auto type = trim_white_space(mime_type.substr(0, semicolon));
  static constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
      {"audio/ogg", "ogg"},       {"application/ogg", "ogg"}, {"audio/mp4", "mov"},  {"video/mp4", "mov"},
      {"audio/x-m4a", "mov"},     {"audio/wav", "wav"},       {"audio/wave", "wav"}, {"audio/x-wav", "wav"},
      {"audio/webm", "matroska"}, {"video/webm", "matroska"}, {"audio/mpeg", "mp3"}, {"audio/flac", "flac"},
      {"audio/x-flac", "flac"}};
  for (const auto& [mime, format] : kFormats)
    if (mime == type) return format;
  return std::nullopt;
}

std::vector<std::string> converter_arguments(std::string_view format, const std::filesystem::path& input) {
  return {"-nostdin",
          "-v",
          "error",
          "-protocol_whitelist",
          "file,pipe",
          "-f",
          std::string(format),
          "-i",
          input.string(),
          "-vn",
          "-ar",
          "16000",
          "-ac",
          "1",
          "-c:a",
          "pcm_s16le",
          "-f",
          "s16le",
          "pipe:1"};
}

ApiResult<std::string> run_converter(const std::filesystem::path& ffmpeg, std::string_view format,
                                     const std::filesystem::path& input, std::uint64_t limit,
                                     std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  platform::ChildCommand command;
  command.program = ffmpeg;
  command.args = converter_arguments(format, input);
  command.env = platform::restricted_child_environment();
  command.capture_stdout = true;
  auto spawned = platform::ChildProcess::spawn(command);
  if (!spawned) return std::unexpected(converter_start_error());
  auto& child = *spawned;  // killed with its group when dropped
  UniqueFd out(child.take_stdout());
  if (!out) return std::unexpected(audio_conversion_error());

  std::string pcm;
  std::vector<char> buffer(65'536);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(local_timed_out_error());
    if (stop.stop_requested()) return std::unexpected(audio_conversion_error());
    int ready = platform::wait_readable(out.get(), static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
    if (ready < 0) return std::unexpected(audio_conversion_error());
    if (ready == 0) continue;
    auto n = platform::read_some(out.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(audio_conversion_error());
    if (n == 0) break;
    pcm.append(buffer.data(), static_cast<std::size_t>(n));
    if (pcm.size() > limit) return std::unexpected(local_byte_limit_error());
  }
  while (!child.exited()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(local_timed_out_error());
    if (stop.stop_requested()) return std::unexpected(audio_conversion_error());
    child.wait_for(std::chrono::milliseconds(20));
  }
  if (child.exit_code() != 0) return std::unexpected(audio_conversion_error());
  return pcm;
}

}  // namespace quorin::api
