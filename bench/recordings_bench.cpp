// Recording intake and storage measurement:
// - a one-shot upload of 100 MiB through the recordings router in-process, against `cp` of the
//   same file on the same disk (with and without flushing the copy, since the ingest flushes);
// - the usage scan of a data folder holding 1,250 to 10,000 recordings, with its growth order.
// The working folder is QUORIN_BENCH_DIR, else the system temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "lib/api_error.h"
#include "limits/storage_scan.h"
#include "recordings/routes.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quorin;
using namespace quorin::api;

constexpr std::size_t kAudioBytes = 100 * 1024 * 1024;
constexpr std::size_t kFrame = 64 * 1024;

fs::path work_dir() {
  const char* dir = std::getenv("QUORIN_BENCH_DIR");
  fs::path base = dir && *dir ? fs::path(dir) : fs::temp_directory_path();
  fs::path path = base / ("quorin-bench-" + Uuid::generate_v4().str());
  fs::create_directories(path);
  return path;
}

const std::string& audio() {
  static const std::string bytes = [] {
    std::string out(kAudioBytes, '\0');
    std::mt19937_64 gen(1);
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      auto v = gen();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }();
  return bytes;
}

// A request body arriving in 64 KiB frames, as a socket delivers it.
class FramedBody final : public BodySource {
 public:
  explicit FramedBody(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
  std::optional<BodyFrame> next(SteadyTime) override {
    while (index_ < pieces_.size() && offset_ == pieces_[index_].size()) {
      ++index_;
      offset_ = 0;
    }
    if (index_ == pieces_.size()) return BodyFrame::end();
    auto n = std::min(kFrame, pieces_[index_].size() - offset_);
    auto frame = BodyFrame::of_data(std::string(pieces_[index_].substr(offset_, n)));
    offset_ += n;
    return frame;
  }

 private:
  std::vector<std::string_view> pieces_;
  std::size_t index_{0}, offset_{0};
};

// The ingest route never asks the job store; deletions are not measured here.
class NoJobs final : public RecordingJobs {
 public:
  ApiResult<void> with_index_lock(const std::function<ApiResult<void>()>& body) override { return body(); }
  ApiResult<bool> has_active_job(const Uuid&) override { return false; }
  void bump_job_revision() override {}
};

void BM_OneShotIngestThroughRouter(benchmark::State& state) {
  fs::path data = work_dir();
  Limits limits;
  auto budget = StorageBudget::create(data, limits);
  auto store = new_recording_store(data, budget, limits.device_upload_concurrency, 1ULL << 30);
  fs::create_directories(store->recordings_root);
  auto context = std::make_shared<RecordingsContext>(RecordingsContext{store, std::make_shared<NoJobs>()});
  auto router = recordings_router(context);
  const std::string& bytes = audio();
  for (auto _ : state) {
    RecordingMetadata m{Uuid::generate_v4(),   1, "audio/wav", bytes.size(), 1000, InputLanguage::en,
                        CaptureState::complete};
    json::Writer w;
    m.write(w);
    std::string head = "--bench\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" + envelope_json(w.str()) +
                       "\r\n--bench\r\nContent-Disposition: form-data; name=\"audio\"\r\n\r\n";
    std::string tail = "\r\n--bench--\r\n";
    Request req(http::verb::post, "/api/v1/recordings");
    req.headers.set(http::field::content_type, "multipart/form-data; boundary=bench");
    req.body = std::make_unique<FramedBody>(std::vector<std::string_view>{head, bytes, tail});
    auto r = router.handle(req);
    if (r.status != 201) state.SkipWithError(("upload refused: " + r.body).c_str());
    state.PauseTiming();
    fs::remove_all(stored_recording_dir(store->recordings_root, m.id));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  fs::remove_all(data);
}
BENCHMARK(BM_OneShotIngestThroughRouter)->Unit(benchmark::kMillisecond)->UseRealTime();

void copy_with(benchmark::State& state, bool flush) {
  fs::path dir = work_dir();
  std::ofstream(dir / "source", std::ios::binary).write(audio().data(), static_cast<std::streamsize>(audio().size()));
  std::string copy = (dir / "copy").string();
  std::string command = "cp " + (dir / "source").string() + " " + copy + (flush ? " && sync --data " + copy : "");
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * audio().size()));
  fs::remove_all(dir);
}

void BM_CpSameFile(benchmark::State& state) { copy_with(state, false); }
BENCHMARK(BM_CpSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ingest flushes its audio to the device; this is the like-for-like copy.
void BM_CpAndSyncSameFile(benchmark::State& state) { copy_with(state, true); }
BENCHMARK(BM_CpAndSyncSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A data folder of `n` stored recordings as the store lays them out.
const fs::path& data_folder_with(int n) {
  static struct Trees {
    std::map<int, fs::path> paths;
    ~Trees() {
      for (const auto& [n, path] : paths) fs::remove_all(path);
    }
  } trees;
  auto& path = trees.paths[n];
  if (!path.empty()) return path;
  path = work_dir();
  std::string record(300, 'r'), extents(60, 'e'), bytes(2048, 'a');
  for (int i = 0; i < n; ++i) {
    fs::path dir = path / "recordings" / Uuid::generate_v4().str();
    fs::create_directories(dir);
    std::ofstream(dir / "recording.json") << record;
    std::ofstream(dir / "extents.json") << extents;
    std::ofstream(dir / "audio") << bytes;
  }
  return path;
}

void BM_UsageScan(benchmark::State& state) {
  const fs::path& data = data_folder_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto scan = scan_storage_tree({data}, data);
    if (!scan) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(scan);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UsageScan)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
