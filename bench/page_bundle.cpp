// The main window's page as the program serves it: what its dictation path weighs compressed and
// raw, and the time to answer every file the page loads at start (looked up and decompressed, as
// the page server does for each request).
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "shell/periphery/page_assets.h"

namespace {

using quorin::desktop::EmbeddedAsset;

const EmbeddedAsset* find(std::string_view path) {
  for (const auto& asset : quorin::desktop::embedded_page_assets())
    if (asset.path == path) return &asset;
  return nullptr;
}

// The page itself and every script, preloaded module and style sheet it names.
std::vector<const EmbeddedAsset*> main_page_files() {
  std::vector<const EmbeddedAsset*> files;
  const auto* page = find("/index.html");
  if (!page) return files;
  files.push_back(page);
  auto html = quorin::desktop::brotli_decompress(page->brotli).value_or("");
  static const std::regex reference(R"re((?:src|href)="(/[^"]+\.(?:js|css))")re");
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it)
    if (const auto* asset = find((*it)[1].str())) files.push_back(asset);
  return files;
}

void BM_ServeMainPageFiles(benchmark::State& state) {
  auto files = main_page_files();
  if (files.size() < 2) {
    state.SkipWithError("the main page's files are not embedded");
    return;
  }
  double compressed = 0, raw = 0;
  for (const auto* file : files) {
    compressed += static_cast<double>(file->brotli.size());
    raw += static_cast<double>(quorin::desktop::brotli_decompress(file->brotli).value_or("").size());
  }
  for (auto _ : state)
    for (const auto* file : files) benchmark::DoNotOptimize(quorin::desktop::brotli_decompress(file->brotli));
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["compressed_KiB"] = compressed / 1024;
  state.counters["raw_KiB"] = raw / 1024;
}
BENCHMARK(BM_ServeMainPageFiles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
