// Stop to "import done" for a 30-second capture at 48 kHz stereo: the recorder's final save
// and the hand-over to the service's recording store, p50 and p99 over 50 captures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "limits/storage_budget.h"
#include "quorin/platform/sim/sim_audio_capture.h"
#include "recordings/store.h"
#include "shell/capture/capture_import.h"
#include "shell/recorder/recorder.h"
#include "startup/service_port.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quorin;
using namespace std::chrono_literals;

// The recorder's clock runs one second ahead for every second of audio fed at once, so its
// once-a-second durable saves happen as during a real capture and the stop saves only what came
// after the last of them, not all 30 seconds.
class FastForwardClock final : public Clock {
 public:
  std::uint64_t now_ms() const override { return Clock::system().now_ms() + static_cast<std::uint64_t>(ahead_.load()); }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_.load());
  }
  void advance(std::chrono::milliseconds d) { ahead_ += d.count(); }

 private:
  std::atomic<std::int64_t> ahead_{0};
};

void BM_stop_to_import_30s(benchmark::State& state) {
  FastForwardClock clock;
  quorin::testing::TempDir dir;
  fs::create_directories(dir / "captures");
  platform::sim::SimAudioCapture audio;
  audio.set_devices({{"mic", "Microphone"}}, {48000, 2, platform::SampleFormat::i16});
  auto recorder = desktop::spawn_native_recorder(desktop::RecorderDeps{desktop::storage::CaptureStore{dir / "captures"},
                                                                       &audio, &clock, nullptr, nullptr, nullptr});
  auto budget = api::StorageBudget::create(dir / "service", api::Limits{}, nullptr, Clock::system());
  auto store = api::new_recording_store(dir / "service", budget, 2, 1ull << 30, Clock::system());
  fs::create_directories(store->recordings_root);
  auto service = desktop::service_roles_of(desktop::ServiceParts{nullptr, store, &Clock::system(), {}, nullptr, {}});
  std::vector<std::int16_t> second(96000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);

  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto id = Uuid::generate_v4();
    (void)recorder.start(id, "en");
    for (int s = 0; s < 30; ++s) {
      auto before = recorder.status()->level_sequence;
      clock.advance(1s);
      audio.feed_samples(second);
      while (recorder.status()->level_sequence == before) std::this_thread::sleep_for(1ms);
    }
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    (void)recorder.stop();
    if (!desktop::import_capture(recorder, *service, *desktop::latency_marks(), id))
      state.SkipWithError("import failed");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

BENCHMARK(BM_stop_to_import_30s)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
