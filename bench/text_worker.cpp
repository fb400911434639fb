// The local text worker with a generated tiny model (random weights): start to ready (the model
// listed under its alias), and one whole local text run as the service makes it (start, ready,
// one chat request held to a JSON schema, stop).
// The working folder is QUORIN_BENCH_DIR, else the system temporary folder.
#include <benchmark/benchmark.h>

#include <quorin/platform/child_process.h>

#include <cstdlib>
#include <thread>

#include "lib/http_client.h"
#include "test_support.h"
#include "tiny_gguf.h"
#include "writing/local_text/runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace quorin::api;

// A folder with the tiny model and the worker's key file.
fs::path work_dir() {
  const char* base = std::getenv("QUORIN_BENCH_DIR");
  auto dir = fs::path(base ? base : fs::temp_directory_path().string()) / "quorin-bench-text-worker";
  fs::remove_all(dir);
  fs::create_directories(dir / "cpu");
  fs::create_symlink(TEXT_WORKER_PATH, dir / "cpu" / kTextWorkerProgram);
  quorin::text_worker::write_tiny_text_model(dir / "tiny.gguf");
  quorin::testing::write_text(dir / "key", "00000000-0000-4000-8000-000000000000");
  return dir;
}

void BM_TextWorkerStartToReady(benchmark::State& state) {
  const auto dir = work_dir();
  auto client =
      HttpClient::create({.connect_timeout = std::chrono::seconds(2), .request_timeout = std::chrono::seconds(2)})
          .value();
  for (auto _ : state) {
    const auto port = quorin::platform::free_loopback_port().value();
    const auto begin = std::chrono::steady_clock::now();
    auto child = quorin::platform::ChildProcess::spawn(
        {TEXT_WORKER_PATH,
         {"--host", "127.0.0.1", "--port", std::to_string(port), "-m", "tiny.gguf", "-c", "8192", "-t", "4", "-ngl",
          "0", "--alias", "bench", "--api-key-file", "key"},
         dir,
         quorin::platform::restricted_child_environment()});
    if (!child) return state.SkipWithError("the worker did not start");
    HttpRequest probe;
    probe.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/models";
    probe.headers.push_back({"authorization", "Bearer 00000000-0000-4000-8000-000000000000"});
    bool ready = quorin::testing::eventually(
        [&] {
          auto reply = client->send(probe, [](unsigned) { return std::uint64_t{1} << 20; }, {});
          return reply && reply->status == 200;
        },
        std::chrono::seconds(60));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (!ready) state.SkipWithError("the worker did not become ready");
    child->terminate();
    child->wait_for(std::chrono::seconds(5));
  }
}
BENCHMARK(BM_TextWorkerStartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TextRunOneRequest(benchmark::State& state) {
  const auto dir = work_dir();
  for (auto _ : state) {
    auto reply = run_local_text_worker({dir / "cpu", dir, "tiny.gguf", false}, "Clean up the spans.",
                                       R"({"editable_spans":["hello there","general kenobi"]})");
    if (!reply) state.SkipWithError(reply.error().message.c_str());
  }
}
BENCHMARK(BM_TextRunOneRequest)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
