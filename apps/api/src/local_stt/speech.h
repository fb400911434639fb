#pragma once
// The small decisions local recognition makes about 16 kHz mono 16-bit PCM before and between
// recognition requests: whether audio holds speech, whether what follows a point is a quiet
// tail, where long speech is best cut, how a chunk is planned into windows, whether a frame
// carries a voice pitch, and the WAV wrapping of a window. Positions are byte offsets (32 bytes
// are one millisecond); frames are 512 bytes (256 samples).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_stt/vad.h"

namespace quorin::api {

inline constexpr std::uint64_t kPcmFrameBytes = 512;
inline constexpr std::uint64_t kLongestFirstWindow = 448'000;
inline constexpr std::uint64_t kChunkBytes = 460'800;
// The audio read before a tail so that its first words are judged in context.
inline constexpr std::uint64_t kTailContext = 32'768;

using ByteView = std::span<const std::uint8_t>;
inline ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// A window [start, end) of a PCM buffer, end exclusive.
using PcmWindow = std::pair<std::uint64_t, std::uint64_t>;

// The 256 samples of the frame at `offset`; bytes past the end read as zero.
std::array<std::int16_t, kVadFrameSamples> frame_samples(ByteView pcm, std::uint64_t offset);
// Sum of the squares of the whole samples of `bytes`.
double frame_energy(ByteView bytes);
bool all_zero(ByteView bytes);

bool is_quiet_window(ByteView pcm, const VadFactory& vad = default_vad());
bool is_quiet_tail(ByteView buffer, std::uint64_t end, std::uint64_t start, const VadFactory& vad = default_vad());
std::optional<std::uint64_t> find_speech_cut(ByteView pcm, std::uint64_t length, std::uint64_t limit,
                                             const VadFactory& vad = default_vad());
// One window [0, len), or two windows split at a cut strictly inside the chunk.
std::vector<PcmWindow> plan_speech_windows(ByteView chunk, const VadFactory& vad = default_vad());
// Whether the audio of the open file from `from` to `to` is a quiet tail; a read failure is not.
bool file_tail_is_quiet(int fd, std::uint64_t from, std::uint64_t to, const VadFactory& vad = default_vad());
// A voice pitch (80 to 400 Hz) in one frame, judged on its even samples.
bool has_pitch(std::span<const std::int16_t, kVadFrameSamples> frame);

// Window boundaries that reuse can rely on (pauses of 300 ms, 2 to 8 s windows).
std::vector<PcmWindow> split_preview_windows(ByteView pcm);
// Window boundaries of mixed-language audio (pauses of 200 ms, windows of at most about 30 s).
std::vector<PcmWindow> split_mixed_windows(ByteView pcm);

// A 44-byte RIFF header of 16 kHz mono 16-bit PCM followed by the window.
std::string wav_from_pcm_window(ByteView pcm);

}  // namespace quorin::api
