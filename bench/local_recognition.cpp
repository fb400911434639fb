// Local recognition figures: silence trimming and speech windowing of ten minutes of 16 kHz
// audio (real-time factor per core and peak memory); the time a repeated window saves by
// answering from the segment memory; and the service overhead of one local job through the
// api-serve program with the managed engine and the stand-in worker (admission to result saved,
// without recognition time), p50 and p99 over 200 jobs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "hosting_fake.h"
#include "http_client.h"
#include "latency/registry.h"
#include "local_stt/client.h"
#include "local_stt/silence.h"
#include "local_stt/speech.h"
#include "loopback_server.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace quorin::api;
using namespace quorin::testing;
using quorin::Uuid;
namespace json = quorin::json;

// Ten minutes of speech-like audio: voiced bursts of varying length, short and long pauses and
// a little background noise.
std::string ten_minutes() {
  std::string pcm;
  pcm.reserve(600 * 32'000);
  unsigned x = 7;
  double phase = 0;
  while (pcm.size() < 600u * 32'000) {
    x = x * 1664525u + 1013904223u;
    std::size_t voiced = 16'000 + (x >> 8) % 64'000;  // 0.5 to 2.5 s
    std::size_t pause = (x >> 20) % 7 == 0 ? 6 * 16'000 : 3'200 + (x >> 12) % 12'800;
    for (std::size_t i = 0; i < voiced + pause; ++i) {
      x = x * 1664525u + 1013904223u;
      double noise = static_cast<double>(static_cast<int>((x >> 16) % 9) - 4);
      double v = noise;
      if (i < voiced) {
        phase += 2 * M_PI * (140.0 + 40.0 * std::sin(static_cast<double>(i) / 4000.0)) / 16000.0;
        v += 6000.0 * std::sin(phase) * std::sin(M_PI * static_cast<double>(i) / static_cast<double>(voiced));
      }
      auto s = static_cast<std::int16_t>(v);
      pcm.push_back(static_cast<char>(s & 0xFF));
      pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
  }
  pcm.resize(600u * 32'000);
  return pcm;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_TrimAndWindowTenMinutes(benchmark::State& state) {
  const std::string pcm = ten_minutes();
  const Uuid id = Uuid::generate_v4();
  PreparationTable summaries;  // kept as the service keeps them
  LatencyRegistry latency;
  std::size_t windows = 0, kept = 0;
  for (auto _ : state) {
    auto trimmed = trim_silence(&summaries, id, bytes_of(pcm), latency);
    kept = trimmed.size();
    windows = 0;
    // Window by window as a final pass plans them, chunk after chunk.
    for (std::uint64_t offset = 0; offset < trimmed.size();) {
      auto chunk = bytes_of(std::string_view(trimmed).substr(offset, kChunkBytes));
      offset += plan_speech_windows(chunk).front().second;
      ++windows;
    }
    benchmark::DoNotOptimize(windows);
  }
  state.counters["realtime_x"] =
      benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["kept_s"] = static_cast<double>(kept) / 32'000.0;
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}
BENCHMARK(BM_TrimAndWindowTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A self-hosted engine on loopback that takes `delay` per recognition.
struct Engine {
  explicit Engine(std::chrono::milliseconds delay)
      : server(
            [delay](Request& r) {
              (void)read_body(r, 64u << 20);
              if (r.path() == "/health") return Response(200, R"({"status":"ok"})");
              std::this_thread::sleep_for(delay);
              return Response(200, R"({"text":"words"})");
            },
            std::nullopt) {
    server.start();
  }
  quorin::tools::LoopbackServer server;
};

void BM_SegmentMemorySavesARepeatedWindow(benchmark::State& state) {
  TempDir dir;
  Engine engine(std::chrono::milliseconds(50));
  std::ofstream(dir.path() / "model.bin") << "weights";
  LocalConfig config;
  config.url = engine.server.base_url() + "/inference";
  config.model = "whisper-tiny";
  config.model_path = dir.path() / "model.bin";
  config.ffmpeg = "/usr/bin/ffmpeg";
  auto client = LocalClient::build(config).value();
  TranscriptionOptions options;
  options.selection = ModelSelection{ProviderId::local, "whisper-tiny"};
  // Eight seconds of tone then silence: one window that commits.
  std::string pcm(256'000, '\0');
  for (std::size_t i = 0; i < 128'000; ++i) {
    auto s = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 200.0 * static_cast<double>(i) / 16000.0));
    std::memcpy(pcm.data() + 2 * i, &s, 2);
  }
  std::ofstream(dir.path() / "prepared.pcm", std::ios::binary) << pcm;
  std::ofstream(dir.path() / "audio") << "a";
  RecordingAudioSource audio;
  audio.audio_path = dir.path() / "audio";
  audio.metadata.byte_length = 1;
  audio.prepared = PreparedAudioSource{dir.path() / "prepared.pcm", pcm.size()};
  double first_ms = 0, second_ms = 0;
  for (auto _ : state) {
    client->forget_recent_recognitions();
    audio.metadata.id = Uuid::generate_v4();
    LocalClient::Call call{{}, std::chrono::steady_clock::now() + std::chrono::seconds(30)};
    auto t0 = std::chrono::steady_clock::now();
    auto a = client->transcribe_prepared(config, audio, options, true, call);
    auto t1 = std::chrono::steady_clock::now();
    auto b = client->transcribe_prepared(config, audio, options, true, call);
    auto t2 = std::chrono::steady_clock::now();
    if (!a || !b || *a != *b) state.SkipWithError("recognition failed");
    first_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    second_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["first_ms"] = first_ms / n;
  state.counters["repeat_ms"] = second_ms / n;
  state.counters["saved_ms"] = (first_ms - second_ms) / n;
}
BENCHMARK(BM_SegmentMemorySavesARepeatedWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

// The managed engine with the stand-in worker, which answers every recognition at once; the
// recognition itself (the latency records' "asr" stage) is taken off each job's time.
void BM_LocalJobServiceOverhead(benchmark::State& state) {
  TempDir dir;
  quorin::fakes::HostingFake hosting;
  const std::string weights = R"({"text":"words"})";
  hosting.put("/tiny.bin", weights);
  // The stand-in's "weights" are its script.
  std::ofstream(dir.path() / "catalog.json")
      << quorin::fakes::one_model_catalog("whisper-tiny", "ggml-tiny.bin", weights, hosting.url("/tiny.bin"));
  ChildProgram serve(QUORIN_BINARY_DIR "/tools/api-serve/api-serve",
                     {"--port", "0", "--model-catalog", (dir.path() / "catalog.json").string()},
                     {{"QUORIN_SERVE_TOKEN", "t0k"},
                      {"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                      {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                      {"QUORIN_MODELS_DIR", (dir.path() / "Models").string()},
                      {"QUORIN_RUNTIME_DIR", STAND_IN_RUNTIME_DIR},
                      {"QUORIN_LOCAL_STT_FFMPEG", "/usr/bin/ffmpeg"},
                      {"QUORIN_DESKTOP_IN_PROCESS", "1"},
                      {"QUORIN_MAX_JOBS", "100000"}});
  auto line = serve.read_line();
  auto port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  auto call = [&](http::verb m, const std::string& target, const std::string& body, const std::string& type) {
    return http_call(port, m, target, {{"x-serve-token", "t0k"}, {"content-type", type}}, body);
  };
  auto setup = [&] {
    return json::parse_strict(call(http::verb::get, "/api/v1/setup", {}, "application/json").body).value()["data"];
  };
  // Download, select, and wait for the worker.
  call(http::verb::post, "/api/v1/setup/models/whisper-tiny/download", {}, "application/json");
  auto until = [](auto done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done())
      if (std::chrono::steady_clock::now() > end)
        return false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  };
  if (!until([&] { return setup()["models"][0]["weights"]["state"] == "installed"; }))
    return state.SkipWithError("the model was not installed");
  call(
      http::verb::put, "/api/v1/settings",
      R"({"api_version":"1","data":{"ui_language":"en","transcription":{"selection":{"provider":"local","model":"whisper-tiny"},"input_language":"en","output_language":{"mode":"preserve"},"vocabulary":{"hints":[],"corrections":[],"snippets":[]},"cleanup":{"mode":"off"}}}})",
      "application/json");
  if (!until([&] { return setup()["runtime"]["worker"]["state"] == "ready"; }))
    return state.SkipWithError("the worker did not become ready");

  // One second of 16 kHz tone as the recording of every job.
  std::string data(32'000, '\0');
  for (std::size_t i = 0; i < 16'000; ++i) {
    auto s = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 200.0 * static_cast<double>(i) / 16000.0));
    std::memcpy(data.data() + 2 * i, &s, 2);
  }
  std::string wav = wav_from_pcm_window(bytes_of(data));
  std::map<Uuid, double> total_ms;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      RecordingMetadata m;
      m.id = Uuid::generate_v4();
      m.created_at_ms = 1'700'000'000'000;
      m.mime_type = "audio/wav";
      m.byte_length = wav.size();
      m.duration_ms = 1000;
      json::Writer w;
      m.write(w);
      std::string form = "--B\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" + envelope_json(w.str()) +
                         "\r\n--B\r\nContent-Disposition: form-data; name=\"audio\"\r\n\r\n" + wav + "\r\n--B--\r\n";
      if (call(http::verb::post, "/api/v1/recordings", form, "multipart/form-data; boundary=B").status / 100 != 2)
        return state.SkipWithError("upload failed");
      TranscriptionRequest request;
      request.recording_id = m.id;
      request.idempotency_key = Uuid::generate_v4();
      request.options.selection = ModelSelection{ProviderId::local, "whisper-tiny"};
      auto created =
          call(http::verb::post, "/api/v1/transcriptions", envelope_json(to_json_text(request)), "application/json");
      if (created.status != 202) return state.SkipWithError("admission failed");
      auto path = "/api/v1/jobs/" + json::parse_strict(created.body).value()["data"]["id"].get<std::string>();
      for (;;) {
        auto job = json::parse_strict(call(http::verb::get, path, {}, "application/json").body).value()["data"];
        std::string s = job["status"]["state"];
        if (s == "succeeded") {
          total_ms[m.id] = static_cast<double>(job["updated_at_ms"].get<std::uint64_t>() -
                                               job["created_at_ms"].get<std::uint64_t>());
          break;
        }
        if (s == "failed") return state.SkipWithError("job failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  double asr_total = 0;
  // The service child wrote the file; reading it needs no registry of the service's own.
  for (const auto& record : LatencyRegistry().read_records(dir.path() / "Data" / "latency.json")) {
    auto asr = record.stages_ms[static_cast<std::size_t>(LatencyStage::asr)];
    auto it = total_ms.find(record.recording_id);
    if (!asr || it == total_ms.end()) continue;
    it->second -= static_cast<double>(*asr);
    asr_total += static_cast<double>(*asr);
  }
  std::vector<double> overhead;
  for (const auto& [id, ms] : total_ms) overhead.push_back(ms);
  std::sort(overhead.begin(), overhead.end());
  state.counters["p50_ms"] = overhead[overhead.size() / 2];
  state.counters["p99_ms"] = overhead[overhead.size() * 99 / 100];
  state.counters["asr_mean_ms"] = asr_total / static_cast<double>(overhead.size());
  state.counters["jobs"] = static_cast<double>(overhead.size());
}
BENCHMARK(BM_LocalJobServiceOverhead)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
