// The transcript history stores, against the sqlite3 command-line tool doing the same work on the
// same schema and pragmas in one transaction:
// - a commit of 1,000 new transcript records to an account's history store;
// - a page of 20 live records read after a random key of a store holding 100,000 records.
// Each figure is p50/p99 of single runs; the tool's runs include its own start, which
// `tool_start_us` shows alone. The working folder is QUORIN_BENCH_DIR, else the temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "history/store.h"
#include "percentile.h"

namespace {

namespace fs = std::filesystem;
using namespace quorin;
using namespace quorin::api::history;

constexpr std::uint32_t kCommitRecords = 1000;
constexpr std::uint32_t kStoredRecords = 100000;

fs::path work_dir() {
  const char* dir = std::getenv("QUORIN_BENCH_DIR");
  fs::path base = dir && *dir ? fs::path(dir) : fs::temp_directory_path();
  fs::path path = base / ("quorin-bench-" + Uuid::generate_v4().str());
  fs::create_directories(path);
  return path;
}

Uuid record_id(std::uint32_t n) {
  Uuid u = *Uuid::parse("10000000-0000-4000-8000-000000000000");
  for (int i = 0; i < 4; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return u;
}

json::Value record(std::uint32_t n) {
  auto id = record_id(n);
  return {{"schema_version", 1},
          {"category", "transcripts"},
          {"id", id.str()},
          {"origin_device_id", "00000000-0000-4000-8000-00000000d001"},
          {"revision", 1},
          {"content",
           {{"state", "live"},
            {"data",
             {{"kind", "original"},
              {"attempt_id", id.str()},
              {"recorded_at_ms", 1700000000000 + n},
              {"input_language", "en"},
              {"output_language", {{"mode", "preserve"}}},
              {"selection", {{"provider", "local"}, {"model", "base"}}},
              {"text", "Please send the quarterly figures to the team before the meeting on Thursday, record " +
                           std::to_string(n) + "."}}}}}};
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

double run_tool(const fs::path& db, const fs::path& script) {
  auto start = std::chrono::steady_clock::now();
  std::string command = "sqlite3 " + db.string() + " < " + script.string() + " > /dev/null";
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& tool,
            const fs::path& db) {
  fs::path empty = db.parent_path() / "empty.sql";
  std::ofstream(empty) << ".quit\n";
  std::vector<double> start;
  for (int i = 0; i < 20; ++i) start.push_back(run_tool(db, empty));
  double p50 = bench::percentile(ours, 0.5), tool_p50 = bench::percentile(tool, 0.5);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = bench::percentile(ours, 0.99);
  state.counters["tool_p50_us"] = tool_p50;
  state.counters["tool_p99_us"] = bench::percentile(tool, 0.99);
  state.counters["tool_start_us"] = bench::percentile(start, 0.5);
  state.counters["ratio_p50"] = tool_p50 > 0 ? p50 / tool_p50 : 0;
  state.counters["load1"] = bench::load1();
}

// The tool's store: the same schema and pragmas as the program's.
void make_tool_store(const fs::path& db) {
  fs::path script = db.parent_path() / "schema.sql";
  std::ofstream(script)
      << "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;\n"
         "CREATE TABLE meta (id INTEGER PRIMARY KEY CHECK(id=1), value TEXT NOT NULL);\n"
         "CREATE TABLE clock (id INTEGER PRIMARY KEY CHECK(id=1), seq INTEGER NOT NULL);\n"
         "CREATE TABLE entries (field TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
         "live INTEGER NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY(field,key));\n"
         "CREATE INDEX entry_sequence ON entries(seq); CREATE INDEX field_sequence ON entries(field,seq);\n"
         "CREATE INDEX live_page ON entries(field,live,key);\n"
         "INSERT INTO meta VALUES (1,'{}'); INSERT INTO clock VALUES (1,0);\n";
  run_tool(db, script);
}

void BM_CommitThousandRecords(benchmark::State& state) {
  fs::path dir = work_dir();
  fs::path legacy = dir / "Accounts/p/u/history.json";
  fs::path tool_db = dir / "tool.sqlite3";
  make_tool_store(tool_db);
  DocumentCache<HistorySyncState> cache;
  std::vector<double> ours, tool;
  std::uint32_t next = 0;
  for (auto _ : state) {
    auto lease = load_history_state_store(cache, legacy);
    if (!lease) {
      state.SkipWithError("the store cannot be opened");
      break;
    }
    std::uint32_t first = next;
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < kCommitRecords; ++i, ++next)
      insert_record(lease->document().rows, record_id(next), record(next));
    lease->modified = true;
    bool ok = commit_history_state_store(*lease).has_value();
    double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("the commit failed");
      break;
    }
    state.SetIterationTime(took / 1e6);
    ours.push_back(took);

    fs::path script = dir / "commit.sql";
    {
      std::ofstream sql(script);
      sql << "PRAGMA synchronous=FULL; PRAGMA secure_delete=ON; BEGIN;\n";
      for (std::uint32_t n = first; n < next; ++n)
        sql << "INSERT INTO entries(field,key,value,live,seq) VALUES('rows'," << quoted(record_id(n).str()) << ","
            << quoted(record(n).dump()) << ",1,(SELECT seq FROM clock)+" << (n - first + 1)
            << ") ON CONFLICT(field,key) DO UPDATE SET value=excluded.value,live=excluded.live,seq=excluded.seq;\n";
      sql << "UPDATE clock SET seq=seq+" << kCommitRecords << ";\nCOMMIT;\n";
    }
    tool.push_back(run_tool(tool_db, script));
  }
  report(state, ours, tool, tool_db);
  fs::remove_all(dir);
}
BENCHMARK(BM_CommitThousandRecords)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PageOfHundredThousand(benchmark::State& state) {
  fs::path dir = work_dir();
  fs::path legacy = dir / "State/account-history/kept.json";
  HistoryRecordMap kept;
  for (std::uint32_t n = 0; n < kStoredRecords; ++n) insert_record(kept, record_id(n), record(n));
  if (!commit_kept_store(legacy, kept)) {
    state.SkipWithError("the store cannot be filled");
    return;
  }
  // The tool reads a copy of the very same file.
  fs::path tool_db = dir / "tool.sqlite3";
  fs::copy_file(store_file(legacy), tool_db);
  std::mt19937 random(7);
  std::vector<double> ours, tool;
  for (auto _ : state) {
    auto after = record_id(std::uniform_int_distribution<std::uint32_t>(0, kStoredRecords - 1)(random));
    auto start = std::chrono::steady_clock::now();
    auto page = read_entry_page({StoreKind::kept, legacy}, entry::records, after, 20);
    double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!page) {
      state.SkipWithError("the page cannot be read");
      break;
    }
    state.SetIterationTime(took / 1e6);
    ours.push_back(took);
    fs::path script = dir / "page.sql";
    std::ofstream(script) << "BEGIN; SELECT value FROM entries WHERE field='records' AND live=1 AND key>"
                          << quoted(after.str()) << " ORDER BY key LIMIT 20; COMMIT;\n";
    tool.push_back(run_tool(tool_db, script));
  }
  report(state, ours, tool, tool_db);
  fs::remove_all(dir);
}
BENCHMARK(BM_PageOfHundredThousand)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
