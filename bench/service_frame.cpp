// In-process dispatch through every layer, and strict record reading and writing.
#include <benchmark/benchmark.h>

#include "lib/json.h"
#include "service/service_router.h"

namespace {

using namespace quorin;

void BM_HealthDispatch(benchmark::State& state) {
  auto router = api::build_router(api::kDesktopStaticDir);
  for (auto _ : state) {
    auto r = router.handle(api::Request(api::http::verb::get, "/api/v1/health"));
    benchmark::DoNotOptimize(r.body.data());
  }
}
BENCHMARK(BM_HealthDispatch);

// A record of about 4 KiB, shaped like the stored documents.
std::string record_text() {
  json::Writer w;
  w.begin_object()
      .member("id", "67e55044-10b1-426f-9247-bb680e5fe0c8")
      .member("created_at_ms", std::uint64_t{1700000000000});
  w.key("segments").begin_array();
  for (int i = 0; i < 40; ++i)
    w.begin_object()
        .member("start_ms", std::uint64_t(i * 1000))
        .member("end_ms", std::uint64_t(i * 1000 + 900))
        .member("text", "a short piece of transcript text, with words")
        .end_object();
  w.end_array().member("done", true).end_object();
  return w.take();
}

struct Segment {
  std::uint64_t start, end;
  std::string text;
};

void read_record(const json::Value& v, std::vector<Segment>& out) {
  json::ObjectReader r(v, "Record", {"id", "created_at_ms", "segments", "done"});
  auto id = r.string("id");
  benchmark::DoNotOptimize(id);
  r.u64("created_at_ms");
  r.boolean("done");
  for (const auto& s : r.any("segments")) {
    json::ObjectReader sr(s, "Segment", {"start_ms", "end_ms", "text"});
    out.push_back({sr.u64("start_ms"), sr.u64("end_ms"), sr.string("text")});
  }
}

void BM_StrictRead4KiB(benchmark::State& state) {
  auto text = record_text();
  std::vector<Segment> segs;
  for (auto _ : state) {
    segs.clear();
    auto v = json::parse_strict(text);
    read_record(*v, segs);
    benchmark::DoNotOptimize(segs.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictRead4KiB);

void BM_PlainNlohmannParse4KiB(benchmark::State& state) {
  auto text = record_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainNlohmannParse4KiB);

// One object of 100,000 distinct keys: the duplicate-key check must stay linear.
std::string many_keys_text() {
  std::string text = "{";
  for (int i = 0; i < 100000; ++i) text += "\"key" + std::to_string(i) + "\":0,";
  text.back() = '}';
  return text;
}

void BM_StrictRead100kKeys(benchmark::State& state) {
  auto text = many_keys_text();
  for (auto _ : state) {
    auto v = json::parse_strict(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictRead100kKeys)->Unit(benchmark::kMillisecond);

void BM_PlainNlohmannParse100kKeys(benchmark::State& state) {
  auto text = many_keys_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainNlohmannParse100kKeys)->Unit(benchmark::kMillisecond);

void BM_Write4KiB(benchmark::State& state) {
  auto size = record_text().size();
  for (auto _ : state) {
    auto t = record_text();
    benchmark::DoNotOptimize(t.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Write4KiB);

}  // namespace

BENCHMARK_MAIN();
