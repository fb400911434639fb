// The probe harness script itself, run by node against a stand-in page and bridge: the first step
// that fails ends the steps and is recorded as "exception": false.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/json.h"
#include "shell/periphery/probe.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

// The page, its bridge and its requests; commands named in FAILING are refused, as are the two
// whose refusal is their check. `probe_result` prints the result.
constexpr const char* kPage = R"JS(
globalThis.window = globalThis;
window.quorinDesktopSnapshot = () => ({});
const pageChild = { classList: { contains: (c) => c === 'page' } };
globalThis.document = {
  getElementById: () => ({ querySelector: (q) => (q === '.shell-body' ? { children: [pageChild] } : {}) }),
};
globalThis.fetch = async () => ({
  ok: true, status: 200, json: async () => ({ service: 'varnex-quorin-api', data: { mode: 'desktop' } }),
});
window.__QUORIN__ = {
  invoke: async (command, args) => {
    if (command === 'probe_result') { console.log(JSON.stringify(args.result)); return null; }
    if (FAILING.includes(command) || command === 'capture_start' || command === 'storage_clear') throw 'refused';
    switch (command) {
      case 'capture_list': return [];
      case 'saved_attempts': return [{ raw_text: 'synthetic fixture original' }];
      case 'storage_status': return { data_bytes: 2, audio_bytes: 1, data_limit_bytes: 10 };
      case 'storage_preview': return { recordings: 1, jobs: 1, before_ms: args.beforeMs, history: true };
    }
    throw 'unknown command';
  },
};
)JS";

std::string run_harness(const std::string& failing) {
  quorin::testing::TempDir dir;
  auto path = dir / "probe.js";
  std::ofstream(path) << "const FAILING = " << failing << ";\n" << kPage << probe_harness_script();
  std::string out;
  if (FILE* p = ::popen(("node " + path.string() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(ProbeHarnessTest, FirstFailedStepEndsTheChecksWithException) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs node";
  struct Case {
    const char* failing;
    const char* failed_key;   // set false by the failing step; nullptr when none fails
    const char* skipped_key;  // a later step's key, absent when a step failed
  } cases[] = {
      {"[]", nullptr, nullptr},
      {"['saved_attempts']", "raw_history_restored", "microphone_disabled"},
      {"['storage_status']", "storage_usage", "storage_date_preview"},
  };
  for (const auto& c : cases) {
    auto out = run_harness(c.failing);
    auto result = json::parse_strict(out);
    ASSERT_TRUE(result && result->is_object()) << c.failing << ": " << out;
    if (!c.failed_key) {
      EXPECT_FALSE(result->contains("exception")) << out;
      EXPECT_EQ(result->value("microphone_disabled", false), true) << out;  // an expected refusal
      EXPECT_EQ(result->value("storage_invalid_confirmation", false), true) << out;
      for (const auto& [key, value] : result->items()) EXPECT_EQ(value, true) << key;
      continue;
    }
    EXPECT_EQ(result->value("exception", true), false) << c.failing << ": " << out;
    EXPECT_EQ(result->value(c.failed_key, true), false) << c.failing << ": " << out;
    EXPECT_FALSE(result->contains(c.skipped_key)) << c.failing << ": " << out;
    EXPECT_EQ(result->value("service_health", false), true) << out;  // steps before it ran
  }
}

}  // namespace
}  // namespace quorin::desktop
