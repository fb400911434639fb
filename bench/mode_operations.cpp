// The service's own cost of a Super mode operation on a saved transcript, beyond the model call:
// 200 operations one after another against a text engine that answers at once, each timed from
// the start until its final record is durable. Reports p50 and p99 in milliseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "jobs/job_store.h"
#include "lib/store.h"
#include "percentile.h"
#include "test_support.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/operations.h"

namespace {

using namespace quorin::api;
namespace json = quorin::json;
namespace fs = std::filesystem;
using quorin::Uuid;

constexpr int kOperations = 200;

// Gives every sent span back unchanged, at once.
class EchoEngine final : public TextEngine {
 public:
  ApiResult<std::string> process_text(const ModelSelection& s, std::string_view i, std::string_view input,
                                      std::stop_token stop, TextUsage* usage) override {
    return process_text_with_speed(s, i, input, false, stop, usage);
  }
  ApiResult<std::string> process_text_with_speed(const ModelSelection&, std::string_view, std::string_view input, bool,
                                                 std::stop_token, TextUsage*) override {
    auto sent = json::parse_strict(input).value();
    json::Value reply = json::Value::object();
    reply["spans"] = sent["editable_spans"];
    return reply.dump();
  }
  void warm_provider_connection(const ModelSelection&) override {}
  std::optional<Duration> cooldown_remaining(const ModelSelection&) override { return std::nullopt; }
};

void BM_SuperOperationOverhead(benchmark::State& state) {
  quorin::testing::TempDir dir;
  const auto jobs_dir = dir.path() / "data" / "jobs";
  fs::create_directories(jobs_dir);
  auto jobs = std::make_shared<JobStore>(
      JobStoreConfig{jobs_dir, Limits{}, nullptr, nullptr, nullptr, nullptr, nullptr, &quorin::Clock::system()});
  Job job;
  job.id = Uuid::generate_v4();
  job.request.recording_id = Uuid::generate_v4();
  job.request.idempotency_key = Uuid::generate_v4();
  job.request.options.selection = ModelSelection{ProviderId::openai, "whisper-1"};
  job.request.options.output_language = OutputLanguage::preserve();
  job.request.options.cleanup = CleanupPolicy::off();
  job.status =
      JobStatus::succeeded({Transcript{"so the meeting moved to thursday and please send the notes before noon",
                                       ModelSelection{ProviderId::openai, "whisper-1"}, ExecutionLocation::cloud,
                                       InputLanguage::en, OutputLanguage::preserve()},
                            CleanupResult::off()});
  (void)write_store_json(jobs_dir / (job.id.str() + ".json"), job);
  auto store = modes::open_mode_store({dir.path() / "state" / "modes", jobs}, std::make_shared<EchoEngine>()).value();
  auto settings = modes::builtin_mode_profiles();
  settings.profiles[1].text_model = ModelSelection{ProviderId::openai, "gpt-4.1-mini"};
  settings = store->save_mode_settings(settings).value();
  const auto& super = settings.profiles[1];

  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kOperations; ++i) {
      const auto seen = store->changes().value();
      const auto start = std::chrono::steady_clock::now();
      auto started = modes::process_with_mode(store, job.id, {Uuid::generate_v4(), super.id, super.revision, {}});
      if (!started) state.SkipWithError(started.error().message.c_str());
      store->changes().wait_past(seen, {}, std::chrono::seconds(10));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  state.counters["p50_ms"] = quorin::bench::percentile(ms, 0.50);
  state.counters["p99_ms"] = quorin::bench::percentile(ms, 0.99);
  state.counters["load1"] = quorin::bench::load1();
}
BENCHMARK(BM_SuperOperationOverhead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
