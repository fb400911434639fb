// The managed speech engine with the real workers and a generated tiny model (random weights):
// start to ready and recognition of 10 s of audio (the real-time factor is reported), each on the
// CPU build (argument 0) and on the Vulkan build (argument 1), and a weights download with its
// verification against the loopback hosting fake, as a ratio to the time `sha256sum` takes for
// the same file. The Vulkan build runs on the device GGML_VK_VISIBLE_DEVICES names, else on the
// first (on a machine without a GPU, Mesa's software device: a check of the path, not of GPU speed).
// The working folder is QUORIN_BENCH_DIR, else the system temporary folder.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "hosting_fake.h"
#include "lib/crypto.h"
#include "lib/http_client.h"
#include "local_stt/managed.h"
#include "tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace quorin::api;

fs::path work_dir(const std::string& name) {
  const char* base = std::getenv("QUORIN_BENCH_DIR");
  auto dir = fs::path(base ? base : fs::temp_directory_path().string()) / ("quorin-bench-engine-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
bool wait_until(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An engine whose one model is the generated tiny model, imported and selected.
struct TinyEngine {
  fs::path dir;
  std::shared_ptr<ManagedRuntime> engine;

  TinyEngine(const std::string& name, bool gpu) : dir(work_dir(name)) {
    quorin::worker::write_tiny_model(dir / "tiny.bin");
    auto content = read_all(dir / "tiny.bin");
    ManagedModel model{
        "tiny", "tiny", "ggml-tiny.bin", "https://models.invalid/x", "x", quorin::sha256_hex(content), "mit",
        "",     "auto", content.size()};
    ManagedRuntimeConfig c;
    c.models_dir = dir / "Models";
    c.state_dir = dir / "State";
    c.runtime_dir = fs::path(WHISPER_RUNTIME_DIR);
    const char* devices = std::getenv("GGML_VK_VISIBLE_DEVICES");
    c.vulkan_devices = devices ? devices : "0";
    c.converter = dir / "ffmpeg";
    std::ofstream(*c.converter) << "x";
    c.supervise_interval = std::chrono::milliseconds(20);
    engine = ManagedRuntime::open(c, std::make_shared<const std::vector<ManagedModel>>(std::vector{model})).value();
    (void)engine->import_model_weights("tiny", dir / "tiny.bin");
    (void)engine->set_execution_preference(gpu ? ExecutionPreference::gpu : ExecutionPreference::cpu);
  }
  bool ready() const { return std::holds_alternative<engine_state::Ready>(engine->status()); }
};

void BM_WorkerStartToReady(benchmark::State& state) {
  TinyEngine t("start", state.range(0) == 1);
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    (void)t.engine->select_model_guarded("tiny");
    if (!wait_until([&] { return t.ready(); })) state.SkipWithError("the worker did not become ready");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    (void)t.engine->select_model_guarded(std::nullopt);
    wait_until([&] { return std::holds_alternative<engine_state::Idle>(t.engine->status()); });
  }
}
BENCHMARK(BM_WorkerStartToReady)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Recognition10s(benchmark::State& state) {
  TinyEngine t("recognition", state.range(0) == 1);
  (void)t.engine->select_model("tiny");
  if (!wait_until([&] { return t.ready(); })) return state.SkipWithError("the worker did not become ready");
  auto endpoint = *t.engine->ready_worker();
  auto client =
      HttpClient::create({.connect_timeout = std::chrono::seconds(2), .request_timeout = std::chrono::seconds(120)})
          .value();
  const std::string boundary = "b0undary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                     "Content-Type: audio/wav\r\n\r\n" +
                     quorin::worker::tone_wav(10.0, 6000, 0.07) + "\r\n";
  for (auto [k, v] : {std::pair{"language", "auto"},
                      {"response_format", "json"},
                      {"translate", "false"},
                      {"temperature", "0.0"},
                      {"best_of", "2"},
                      {"beam_size", "-1"},
                      {"temperature_inc", "0.5"},
                      {"audio_ctx", "512"},
                      {"no_timestamps", "true"}})
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  body += "--" + boundary + "--\r\n";
  double seconds = 0;
  for (auto _ : state) {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint.base_url() + "/inference";
    request.headers = {{"Authorization", "Bearer " + endpoint.capability},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    request.body = body;
    auto begin = std::chrono::steady_clock::now();
    auto reply = client->send(request, [](unsigned) { return std::uint64_t{1 << 20}; }, {});
    if (!reply || reply->status != 200) state.SkipWithError("recognition failed");
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    seconds += took;
    state.SetIterationTime(took);
  }
  state.counters["real_time_factor"] = seconds / static_cast<double>(state.iterations()) / 10.0;
}
BENCHMARK(BM_Recognition10s)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DownloadAndVerify(benchmark::State& state) {
  auto dir = work_dir("download");
  const std::size_t size = 256u << 20;
  std::string content(size, '\0');
  std::mt19937_64 rng(3);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    auto v = rng();
    std::memcpy(content.data() + i, &v, 8);
  }
  std::ofstream(dir / "weights.bin", std::ios::binary) << content;
  quorin::fakes::HostingFake hosting;
  ManagedModel model{"w", "w",    "w.bin", hosting.url("/w.bin"), "x", quorin::sha256_hex(content), "mit",
                     "",  "auto", size};
  hosting.put("/w.bin", std::move(content));

  auto begin_sum = std::chrono::steady_clock::now();
  std::string command = "sha256sum '" + (dir / "weights.bin").string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) return state.SkipWithError("sha256sum failed");
  double sum_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_sum).count();

  double seconds = 0;
  for (auto _ : state) {
    ManagedRuntimeConfig c;
    c.models_dir = dir / "Models";
    c.state_dir = dir / "State";
    c.start_supervisor = false;
    fs::remove_all(c.models_dir);
    fs::remove_all(c.state_dir);
    auto engine =
        ManagedRuntime::open(c, std::make_shared<const std::vector<ManagedModel>>(std::vector{model})).value();
    auto begin = std::chrono::steady_clock::now();
    (void)engine->start_download("w");
    wait_until([&] {
      return std::holds_alternative<install_state::Installed>(engine->install_state("w")) ||
             std::holds_alternative<install_state::Failed>(engine->install_state("w"));
    });
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!std::holds_alternative<install_state::Installed>(engine->install_state("w")))
      state.SkipWithError("download failed");
    seconds += took;
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  state.counters["ratio_to_sha256sum"] = seconds / static_cast<double>(state.iterations()) / sum_seconds;
}
BENCHMARK(BM_DownloadAndVerify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
