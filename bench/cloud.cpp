// Building the cloud transcription request of a 60-second recording for each service: the saved
// WAV is converted to 16 kHz mono (source 0: 48 kHz stereo as a capture device records it;
// source 1: 16 kHz mono), or its prepared 16 kHz copy is taken as it is (source 2, what a desktop
// capture leaves), wrapped as WAV, and the whole request body (multipart form, or the Gemini
// document with base64 audio) is produced and drained. Reports the time per request and the
// peak heap the building holds against the recording's size.
// The working folder is QUORIN_BENCH_DIR, else the system temporary folder.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "lib/uuid.h"
#include "providers/cloud/cloud_provider.h"

// Every allocation passes here so the benchmark can follow the bytes held at once.
namespace {
std::atomic<std::int64_t> g_current{0};
std::atomic<std::int64_t> g_peak{0};

void note(std::int64_t delta) {
  auto now = g_current.fetch_add(delta, std::memory_order_relaxed) + delta;
  auto peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    note(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
  }
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p) note(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSeconds = 60;

void put_le(std::ofstream& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 60-second recording saved as a PCM WAV file.
RecordingAudioSource recording(const fs::path& dir, std::uint32_t rate, std::uint16_t channels) {
  const std::uint64_t data = kSeconds * rate * channels * 2;
  fs::path path = dir / "audio";
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  put_le(out, 36 + data, 4);
  out << "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, rate * channels * 2, 4);
  put_le(out, channels * 2, 2);
  put_le(out, 16, 2);
  out << "data";
  put_le(out, data, 4);
  for (std::uint64_t i = 0; i < kSeconds * rate; ++i) {
    auto s = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.0571));
    for (std::uint16_t c = 0; c < channels; ++c) put_le(out, static_cast<std::uint16_t>(s / (c + 1)), 2);
  }
  out.close();
  RecordingAudioSource audio;
  audio.metadata =
      RecordingMetadata{Uuid::generate_v4(),   1, "audio/wav", fs::file_size(path), kSeconds * 1000, InputLanguage::en,
                        CaptureState::complete};
  audio.audio_path = path;
  return audio;
}

void BM_BuildCloudRequest(benchmark::State& state) {
  const auto provider = static_cast<ProviderId>(state.range(0));
  const char* base = std::getenv("QUORIN_BENCH_DIR");
  fs::path dir =
      (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("quorin-bench-" + Uuid::generate_v4().str());
  fs::create_directories(dir);
  const auto source = state.range(1);
  auto audio = source == 0 ? recording(dir, 48000, 2) : recording(dir, 16000, 1);
  if (source == 2) {
    // The capture's own copy: the same samples without a header.
    fs::path pcm = dir / "prepared.pcm";
    std::ifstream in(audio.audio_path, std::ios::binary);
    in.seekg(44);
    std::ofstream out(pcm, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    audio.prepared = PreparedAudioSource{pcm, fs::file_size(pcm)};
  }
  const std::string model = provider == ProviderId::openai   ? "gpt-4o-transcribe"
                            : provider == ProviderId::gemini ? "gemini-3.8-flash"
                                                             : "grok-voice-transcribe-2.0";
  TranscriptionOptions options;
  options.selection = ModelSelection{provider, model};
  options.vocabulary.hints = {"Quorin", "Varnex"};
  auto key = [](ProviderId) -> std::optional<std::string> { return "sk-bench"; };
  cloud::CloudProvider member(
      provider, key, provider == ProviderId::gemini ? "https://example.test/v1beta" : "https://example.test/v1");
  auto credential = cloud::provider_auth_header(provider, std::string("sk-bench")).value();

  std::int64_t peak = 0;
  std::uint64_t request_bytes = 0;
  for (auto _ : state) {
    const auto baseline = g_current.load();
    g_peak.store(baseline);
    {
      auto built = member.build_request(audio, options, credential);
      if (!built || !built->http) {
        state.SkipWithError("request could not be built");
        break;
      }
      auto sent = cloud::drain(*built->http->stream);
      if (!sent) {
        state.SkipWithError("request body failed");
        break;
      }
      request_bytes = *sent;
    }
    peak = std::max(peak, g_peak.load() - baseline);
  }
  const double audio_bytes = static_cast<double>(audio.metadata.byte_length);
  state.counters["audio_MB"] = audio_bytes / 1e6;
  state.counters["request_MB"] = static_cast<double>(request_bytes) / 1e6;
  state.counters["peak_heap_KB"] = static_cast<double>(peak) / 1e3;
  state.counters["peak_per_audio"] = static_cast<double>(peak) / audio_bytes;
  fs::remove_all(dir);
}
BENCHMARK(BM_BuildCloudRequest)
    ->ArgNames({"provider", "source"})
    ->ArgsProduct({{static_cast<int>(ProviderId::openai), static_cast<int>(ProviderId::gemini),
                    static_cast<int>(ProviderId::grok)},
                   {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::api

BENCHMARK_MAIN();
