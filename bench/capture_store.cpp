// Ten minutes of 48 kHz stereo appended to a capture in 10 ms blocks, made durable once a
// second as the recorder does, against the same appends with only the final commit.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "lib/uuid.h"
#include "storage/capture_store.h"
#include "test_support.h"

namespace {

using namespace quorin::desktop::storage;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kSeconds = 600;
constexpr std::size_t kBlock = 2 * 480;  // 10 ms of stereo samples

void capture(benchmark::State& state, bool commit_every_second) {
  std::vector<std::int16_t> block(kBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>((i * 97) % 20000 - 10000);
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<quorin::testing::TempDir>();
    auto store = open_recording_store(*dir / "native-recordings");
    state.ResumeTiming();
    auto files = create_recording(*store, quorin::Uuid::generate_v4(), "en", kRate, 2);
    if (!files) {
      state.SkipWithError("create failed");
      break;
    }
    for (std::uint64_t second = 0; second < kSeconds; ++second) {
      for (int b = 0; b < 100; ++b) (void)append_capture_audio(*files, block);
      if (commit_every_second && !write_recording_metadata(*files)) state.SkipWithError("commit failed");
    }
    if (!finish_prepared_audio(*files, false)) state.SkipWithError("finish failed");
    state.PauseTiming();
    files = {};  // closing and removing the files is not part of the capture
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["per_audio_second"] = benchmark::Counter(double(kSeconds) * double(state.iterations()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_capture_10min_commit_every_second(benchmark::State& state) { capture(state, true); }
void BM_capture_10min_final_commit_only(benchmark::State& state) { capture(state, false); }

BENCHMARK(BM_capture_10min_commit_every_second)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_capture_10min_final_commit_only)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
