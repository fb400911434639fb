// Downloading and verifying a 300 MiB update from the loopback update server (HTTPS), against
// `sha256sum` of the same bytes on disk: the transfer into memory with its digests taken while the
// bytes arrive, the length and SHA-256 check and the publisher's signature check, as the download
// command runs them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "release_signer.h"
#include "shell/updates/fetch.h"
#include "test_support.h"
#include "update_fake.h"
#include "update_security/feed.h"
#include "update_security/release.h"

namespace {

using namespace quorin;
namespace us = quorin::desktop::update_security;

constexpr std::uint64_t kSize = 300ULL << 20;
constexpr const char* kHost = "updates.quorin.test";

struct Setup {
  testing::TempDir tmp;
  fakes::ReleaseSigner signer;
  fakes::UpdateFake fake{kHost, tmp.path()};
  std::string artifact;
  us::VerifiedRelease release;
  std::string publisher_signature;
  std::filesystem::path file;

  Setup() {
    artifact.resize(kSize);
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= artifact.size(); i += 8) {
      auto v = random();
      std::memcpy(artifact.data() + i, &v, 8);
    }
    auto feed =
        fakes::release_feed(signer, {"0.37.0", artifact, kHost, static_cast<std::uint64_t>(std::time(nullptr))});
    release = us::parse_release_feed(feed, us::kRunningTarget, signer.public_key(), kHost).value();
    publisher_signature = feed["platforms"]["linux-x86_64"]["signature"].get<std::string>();
    fake.put(release.artifact_url.path, artifact);
    file = tmp.path() / "artifact";
    std::ofstream(file, std::ios::binary).write(artifact.data(), static_cast<std::streamsize>(artifact.size()));
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DownloadAndVerify(benchmark::State& state) {
  auto& s = setup();
  desktop::UpdateClient client{kHost, s.fake.ca_file().string(), s.fake.connect_to()};
  double ours = 0, reference = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::stop_source never;
    auto artifact = desktop::fetch_update_artifact(
        client, s.release.artifact_url, {s.release.manifest.size, never.get_token(), [](std::uint64_t) {}, {}});
    if (!artifact || !desktop::verify_downloaded_artifact(s.release.manifest, artifact->bytes, &artifact->digest) ||
        !us::minisign_verify(s.signer.public_key(), s.publisher_signature, artifact->bytes, &artifact->digest)) {
      state.SkipWithError("download or verification failed");
      return;
    }
    double mine = seconds_since(start);
    ours += mine;
    start = std::chrono::steady_clock::now();
    std::string command = "sha256sum '" + s.file.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
    reference += seconds_since(start);
    state.SetIterationTime(mine);
  }
  // Means over the iterations.
  state.counters["download_verify_s"] = ours / static_cast<double>(state.iterations());
  state.counters["sha256sum_s"] = reference / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / reference;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DownloadAndVerify)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
