// Resampling 48 kHz stereo to 16 kHz mono on one core, against sox and ffmpeg converting the
// same WAV file in one run each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

#include "quorin/audio/resampler.h"
#include "quorin/audio/wav.h"
#include "test_support.h"

extern char** environ;

namespace {

using quorin::audio::Resampler;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kSeconds = 300;
constexpr std::size_t kBlockFrames = 480;  // 10 ms, as a capture callback delivers it

// Speech-like test audio: a few drifting tones and some noise, different on each channel.
std::vector<std::int16_t> test_audio(std::uint64_t seconds) {
  std::vector<std::int16_t> s(seconds * kRate * 2);
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0, 300);
  for (std::size_t f = 0; f < s.size() / 2; ++f) {
    double t = double(f) / kRate;
    double v = 6000 * std::sin(2 * std::numbers::pi * (220 + 30 * std::sin(t)) * t) +
               3000 * std::sin(2 * std::numbers::pi * 1800 * t) + 1500 * std::sin(2 * std::numbers::pi * 9000 * t);
    s[2 * f] = static_cast<std::int16_t>(std::lround(v + noise(gen)));
    s[2 * f + 1] = static_cast<std::int16_t>(std::lround(0.8 * v + noise(gen)));
  }
  return s;
}

struct Fixture {
  quorin::testing::TempDir dir;
  std::vector<std::int16_t> samples = test_audio(kSeconds);
  fs::path input = dir / "input.wav";
  fs::path output = dir / "output.wav";

  Fixture() {
    auto header = quorin::audio::capture_wav_header(samples.size() * 2, kRate, 2);
    std::ofstream out(input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// CPU seconds of this process or of the programs it started; on a busy machine wall time says
// more about the neighbours than about the converter.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times real time by the wall clock, and by the CPU time spent since `cpu_start` (of `who`).
void report_speed(benchmark::State& state, int who = RUSAGE_SELF, double cpu_start = -1) {
  state.counters["x_realtime"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  if (cpu_start >= 0)
    state.counters["x_realtime_cpu"] = double(kSeconds) * double(state.iterations()) / (cpu_seconds(who) - cpu_start);
}

// The converter alone, fed in 10 ms blocks as during a capture.
void BM_resample_stream_48k_stereo(benchmark::State& state) {
  const auto& samples = fixture().samples;
  std::vector<std::int16_t> out;
  out.reserve(samples.size() / 6 + 16);
  for (auto _ : state) {
    out.clear();
    auto r = Resampler::create(kRate, 2);
    for (std::size_t at = 0; at < samples.size(); at += 2 * kBlockFrames)
      (void)r->push(std::span(samples).subspan(at, std::min(2 * kBlockFrames, samples.size() - at)), out);
    (void)r->finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  report_speed(state);
}

// File in, file out, like the two programs below: map the file, parse it, convert it block by
// block and write the 16 kHz WAV.
void BM_resample_file_quorin(benchmark::State& state) {
  const double cpu_start = cpu_seconds(RUSAGE_SELF);
  const fs::path input = fixture().input, output = fixture().output;
  std::vector<std::int16_t> out;
  out.reserve(1 << 16);
  for (auto _ : state) {
    int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const std::size_t size = fs::file_size(input);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
    auto wav = quorin::audio::parse_wav(std::span(static_cast<const std::uint8_t*>(map), size));
    std::span<const std::int16_t> samples(reinterpret_cast<const std::int16_t*>(wav->data.data()),
                                          wav->data.size() / 2);
    int o = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto header = quorin::audio::capture_wav_header((samples.size() / 2) / 3 * 2, 16000, 1);
    (void)!::write(o, header.data(), header.size());
    auto r = Resampler::create(wav->sample_rate, wav->channels);
    for (std::size_t at = 0; at < samples.size(); at += 1 << 16) {
      out.clear();
      (void)r->push(samples.subspan(at, std::min<std::size_t>(1 << 16, samples.size() - at)), out);
      (void)!::write(o, out.data(), out.size() * 2);
    }
    out.clear();
    (void)r->finish(out);
    (void)!::write(o, out.data(), out.size() * 2);
    ::close(o);
    ::munmap(map, size);
    ::close(in);
  }
  report_speed(state, RUSAGE_SELF, cpu_start);
}

void run(std::vector<std::string> args, benchmark::State& state) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    state.SkipWithError((args[0] + " failed").c_str());
  posix_spawn_file_actions_destroy(&actions);
}

void BM_resample_file_sox(benchmark::State& state) {
  const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state)
    run({"sox", "--single-threaded", "-q", fixture().input.string(), "-r", "16000", "-c", "1", "-b", "16",
         fixture().output.string()},
        state);
  report_speed(state, RUSAGE_CHILDREN, cpu_start);
}

void BM_resample_file_ffmpeg(benchmark::State& state) {
  const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state)
    run({"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-y", "-i", fixture().input.string(), "-ac", "1", "-ar",
         "16000", "-c:a", "pcm_s16le", fixture().output.string()},
        state);
  report_speed(state, RUSAGE_CHILDREN, cpu_start);
}

BENCHMARK(BM_resample_stream_48k_stereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resample_file_quorin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resample_file_sox)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resample_file_ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // One core for this process and the programs it starts, so "times real time" means one core.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  fixture();  // the test file is made before anything is timed
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
