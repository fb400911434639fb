#pragma once
// Saved audio brought to 16 kHz mono 16-bit PCM for local recognition: WAV and RF64 files are
// decoded in-process; other containers go through the ffmpeg converter, spawned with an
// argument vector, a cleared environment and a protocol whitelist that keeps it on the file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"

namespace quorin::api {

ApiError pcm_read_error();

// The converted audio (raw PCM, or wrapped as a WAV file); nothing when the file is not a WAV
// file this reader decodes.
ApiResult<std::optional<std::string>> read_saved_pcm(const std::filesystem::path& path, std::uint64_t limit, bool raw);

// The ffmpeg input format of a recording's MIME type; nothing for a container we do not accept.
std::optional<std::string_view> converter_input_format(std::string_view mime_type);
std::vector<std::string> converter_arguments(std::string_view format, const std::filesystem::path& input);

// Runs the converter and reads its PCM from standard output, within the byte limit and the
// time limit; the process is killed on a time-out, an error or a stop.
ApiResult<std::string> run_converter(const std::filesystem::path& ffmpeg, std::string_view format,
                                     const std::filesystem::path& input, std::uint64_t limit,
                                     std::chrono::steady_clock::time_point deadline, std::stop_token stop);

}  // namespace quorin::api
