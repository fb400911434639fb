// Many short connections through the api-serve program: its thread and memory-map counts must
// stay bounded however many connections it has served.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "http_client.h"
#include "test_support.h"

namespace {

using namespace quorin::testing;
namespace http = boost::beast::http;

long status_field(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return -1;
}

long map_count(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// QUORIN_BENCH_API_SERVE names another build of the program, to compare two versions.
std::string api_serve_path() {
  const char* other = std::getenv("QUORIN_BENCH_API_SERVE");
  return other && *other ? other : QUORIN_BINARY_DIR "/tools/api-serve/api-serve";
}

void BM_ApiServe2000Connections(benchmark::State& state) {
  TempDir dir;
  ChildProgram serve(api_serve_path(), {"--port", "0"},
                     {{"QUORIN_SERVE_TOKEN", "t0k"},
                      {"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                      {"QUORIN_STATE_DIR", (dir.path() / "State").string()}});
  auto line = serve.read_line();
  auto port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  http_call(port, http::verb::get, "/api/v1/health", {{"x-serve-token", "t0k"}});
  long maps_before = map_count(serve.pid());
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      auto r = http_call(port, http::verb::get, "/api/v1/health", {{"x-serve-token", "t0k"}});
      if (r.status != 200) state.SkipWithError("a request failed");
    }
  }
  state.counters["threads"] = static_cast<double>(status_field(serve.pid(), "Threads"));
  state.counters["maps_before"] = static_cast<double>(maps_before);
  state.counters["maps_after"] = static_cast<double>(map_count(serve.pid()));
  state.counters["rss_kib"] = static_cast<double>(status_field(serve.pid(), "VmRSS"));
}
BENCHMARK(BM_ApiServe2000Connections)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
