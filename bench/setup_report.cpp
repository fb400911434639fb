// The setup report as the setup page polls it: GET /api/v1/setup in-process over the built-in
// catalog of 37 models, 5 of them installed (sparse weights files of the catalog's sizes).
// Reports the median time of one request as p50_us.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <quorin/platform/secrets.h>

#include "desktop_settings/catalog.h"
#include "local_stt/managed.h"
#include "setup/routes.h"
#include "test_support.h"

namespace {

using namespace quorin::api;
namespace fs = std::filesystem;

void BM_SetupReport(benchmark::State& state) {
  quorin::testing::TempDir dir;
  auto catalog = speech_managed_catalog();
  fs::create_directories(dir.path() / "Models");
  fs::create_directories(dir.path() / "State");
  Registry registry{1, {}};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& m = (*catalog)[i * 7];
    int fd = ::open((dir.path() / "Models" / m.file_name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(m.bytes)) != 0) state.SkipWithError("no sparse weights file");
    if (fd >= 0) ::close(fd);
    registry.models[m.id] = {m.file_name, m.bytes, m.sha256, 1'700'000'000'000, "download"};
  }
  std::ofstream(dir.path() / "State" / "models.json") << registry_json(registry);

  RuntimePaths paths;
  paths.data_dir = dir.path() / "Data";
  paths.state_dir = dir.path() / "State";
  paths.models_dir = dir.path() / "Models";
  paths.self_hosted = false;
  ManagedRuntimeConfig config{paths.models_dir, paths.state_dir, std::nullopt, std::nullopt};
  config.start_supervisor = false;
  auto engine = ManagedRuntime::open(config, catalog);
  if (!engine) {
    state.SkipWithError("engine did not open");
    return;
  }
  auto service = std::make_shared<ServiceContext>(ServiceContext{
      paths, ProviderKeyStore{paths.state_dir / "credentials", quorin::platform::memory_secret_sealer()}, *engine});
  auto context = open_settings_context(service);
  auto router = settings_routes([&]() -> ApiResult<SetupAccess> {
    return SetupAccess{context, [](ProviderId) { return false; }};
  });
  std::vector<double> times;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = router.handle(Request(http::verb::get, "/api/v1/setup"));
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (r.status != 200) state.SkipWithError("report failed");
    benchmark::DoNotOptimize(r.body.data());
  }
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
  state.counters["p50_us"] = times[times.size() / 2];
}
BENCHMARK(BM_SetupReport)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
