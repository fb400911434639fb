// Weight downloads from the loopback hosting fake: resumption with Range, stalls, wrong replies
// and lengths, redirects, cancellation and the verification that ends every download.
#include <gtest/gtest.h>

#include <random>

#include "engine_support.h"
#include "hosting_fake.h"
#include "lib/store.h"

namespace quorin::api {
namespace {

using testing::EngineFixture;
using testing::eventually;
using testing::write_file;

std::string random_bytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

struct DownloadFixture : EngineFixture {
  fakes::HostingFake hosting;
  std::string content = random_bytes(300'000);

  ManagedModel add(const std::string& id, std::string url = {}) {
    hosting.put("/repo/" + id + ".bin", content);
    models.push_back(
        testing::model_of(id, id + ".bin", content, url.empty() ? hosting.url("/repo/" + id + ".bin") : url));
    return models.back();
  }
  static std::string settled(ManagedRuntime& engine, const std::string& id) {
    EXPECT_TRUE(eventually([&] {
      auto s = engine.install_state(id);
      return !std::holds_alternative<install_state::Downloading>(s) &&
             !std::holds_alternative<install_state::Verifying>(s);
    }));
    return install_state_json(engine.install_state(id));
  }
};

TEST(EngineDownload, WholeDownloadIsVerifiedAndRecorded) {
  DownloadFixture f;
  f.add("m");
  auto engine = f.open();
  EXPECT_EQ(install_state_json(engine->install_state("m")), R"({"state":"not_installed","resumable_bytes":null})");
  ASSERT_TRUE(engine->start_download("m"));
  auto state = DownloadFixture::settled(*engine, "m");
  EXPECT_NE(state.find(R"("state":"installed")"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("origin":"download")"), std::string::npos);
  EXPECT_EQ(f.hosting.requests().at(0).range, "");
  auto registry = read_registry(read_file(f.state_dir() / "models.json").value());
  ASSERT_TRUE(registry && registry->models.contains("m"));
  EXPECT_FALSE(std::filesystem::exists(f.models_dir() / "m.bin.part"));
  EXPECT_TRUE(engine->start_download("m")) << "an installed model ignores the download";
  EXPECT_EQ(f.hosting.requests().size(), 1u);
  EXPECT_EQ(engine->start_download("nope").error().message, "Unknown local model.");
}

TEST(EngineDownload, StalledDownloadResumesWithRange) {
  DownloadFixture f;
  f.add("m");
  f.hosting.script_next("/repo/m.bin", {.stall_after = 100'000, .stall = std::chrono::milliseconds(2500)});
  auto engine = f.open();
  ASSERT_TRUE(engine->start_download("m"));
  EXPECT_EQ(DownloadFixture::settled(*engine, "m"),
            R"({"state":"failed","error":"download_stalled","resumable_bytes":100000})");
  ASSERT_TRUE(engine->start_download("m"));
  EXPECT_NE(DownloadFixture::settled(*engine, "m").find("installed"), std::string::npos);
  EXPECT_EQ(f.hosting.requests().back().range, "bytes=100000-");
}

TEST(EngineDownload, RepliesAndLengthsDecideTheOutcome) {
  struct Case {
    std::size_t partial;  // bytes of a partial download before the action
    fakes::HostingScript script;
    std::string expected;  // install state after the action
    bool partial_kept;
  };
  const std::string installed = "installed";
  const Case cases[] = {
      {1000, {}, installed, false},                      // 206 appends
      {1000, {.ignore_range = true}, installed, false},  // 200 starts over
      {300'000, {}, installed, false},                   // 416: already complete
      {0, {.status = 206}, R"({"state":"failed","error":"source_rejected","resumable_bytes":null})", false},
      {0, {.status = 404}, R"({"state":"failed","error":"source_rejected","resumable_bytes":null})", false},
      {0,
       {.status = 302, .location = "http://127.0.0.1:1/x"},
       R"({"state":"failed","error":"source_rejected","resumable_bytes":null})",
       false},
      {1000, {.content_range = "bytes 0-299999/300000"}, installed, false},  // a mismatch starts over
      {300'001, {}, R"({"state":"failed","error":"partial_file_invalid","resumable_bytes":null})", false},
      {0,
       {.stall_after = 5000, .stall = std::chrono::milliseconds(0)},
       R"({"state":"failed","error":"download_interrupted","resumable_bytes":5000})",
       true},
  };
  for (const auto& c : cases) {
    DownloadFixture f;
    const auto& m = f.add("m");
    auto engine = f.open();
    if (c.partial)
      write_file(f.models_dir() / "m.bin.part",
                 c.partial <= f.content.size() ? f.content.substr(0, c.partial) : f.content + "x");
    f.hosting.script_next("/repo/m.bin", c.script);
    if (c.partial && c.partial <= f.content.size()) {
      EXPECT_EQ(install_state_json(engine->install_state("m")),
                R"({"state":"not_installed","resumable_bytes":)" + std::to_string(c.partial) + "}");
    }
    ASSERT_TRUE(engine->start_download("m"));
    auto state = DownloadFixture::settled(*engine, "m");
    if (c.expected == installed) {
      EXPECT_NE(state.find(R"("state":"installed")"), std::string::npos) << state;
    } else {
      EXPECT_EQ(state, c.expected);
    }
    EXPECT_EQ(std::filesystem::exists(engine->partial_path(m)), c.partial_kept) << state;
    if (c.partial && c.partial < f.content.size()) {
      EXPECT_EQ(f.hosting.requests().at(0).range, "bytes=" + std::to_string(c.partial) + "-");
    }
  }
}

TEST(EngineDownload, WrongContentFailsVerificationAndIsDeleted) {
  DownloadFixture f;
  const auto& m = f.add("m");
  auto corrupted = f.content;
  corrupted[12345] ^= 0x01;
  f.hosting.put("/repo/m.bin", corrupted);
  auto engine = f.open();
  ASSERT_TRUE(engine->start_download("m"));
  EXPECT_EQ(DownloadFixture::settled(*engine, "m"),
            R"({"state":"failed","error":"checksum_mismatch","resumable_bytes":null})");
  EXPECT_FALSE(std::filesystem::exists(engine->weights_path(m)));
  EXPECT_FALSE(engine->installed_weights("m"));

  f.hosting.put("/repo/m.bin", f.content + "extra");
  ASSERT_TRUE(engine->start_download("m"));
  EXPECT_EQ(DownloadFixture::settled(*engine, "m"),
            R"({"state":"failed","error":"size_mismatch","resumable_bytes":null})");
  EXPECT_FALSE(std::filesystem::exists(engine->partial_path(m)));  // a length refused up front writes nothing
}

TEST(EngineDownload, SourcesMustBeHttpsOrLoopbackHttp) {
  for (auto [url, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {"http://example.com/m.bin", false}, {"ftp://127.0.0.1/m.bin", false}, {"not a url", false}}) {
    DownloadFixture f;
    f.add("m", url);
    auto engine = f.open();
    ASSERT_TRUE(engine->start_download("m"));
    EXPECT_EQ(DownloadFixture::settled(*engine, "m"),
              R"({"state":"failed","error":"source_invalid","resumable_bytes":null})")
        << url;
    (void)ok;
  }
  DownloadFixture f;
  f.add("m", "https://127.0.0.1:1/m.bin");
  auto engine = f.open();
  ASSERT_TRUE(engine->start_download("m"));
  EXPECT_EQ(DownloadFixture::settled(*engine, "m"),
            R"({"state":"failed","error":"source_unreachable","resumable_bytes":null})");
}

TEST(EngineDownload, CancelKeepsThePartialForTheNextDownload) {
  DownloadFixture f;
  f.add("m");
  f.hosting.script_next("/repo/m.bin", {.stall_after = 50'000, .stall = std::chrono::milliseconds(3000)});
  auto config = f.config();
  config.download_stall = std::chrono::seconds(30);
  auto engine = f.open(config);
  EXPECT_TRUE(engine->cancel_transfer("m")) << "nothing to cancel is no error";
  ASSERT_TRUE(engine->start_download("m"));
  ASSERT_TRUE(eventually([&] {
    auto state = engine->install_state("m");
    auto* d = std::get_if<install_state::Downloading>(&state);
    return d && d->downloaded_bytes == 50'000;
  }));
  EXPECT_EQ(engine->acquire_model_change_guard().error(), model_change_busy_error()) << "a download holds a share";
  ASSERT_TRUE(engine->cancel_transfer("m"));
  EXPECT_EQ(DownloadFixture::settled(*engine, "m"),
            R"({"state":"failed","error":"download_canceled","resumable_bytes":50000})");
  EXPECT_TRUE(engine->acquire_model_change_guard());
}

TEST(EngineVerification, OnRequestChecksTheFileInTheModelsFolder) {
  DownloadFixture f;
  const auto& m = f.add("m");
  auto engine = f.open();
  ASSERT_TRUE(engine->start_verification("m"));
  EXPECT_EQ(install_state_json(engine->install_state("m")),
            R"({"state":"failed","error":"weights_file_missing","resumable_bytes":null})");
  write_file(engine->weights_path(m), f.content);
  // The download action on a present but unregistered file verifies it instead.
  ASSERT_TRUE(engine->start_download("m"));
  auto state = DownloadFixture::settled(*engine, "m");
  EXPECT_NE(state.find(R"("origin":"import")"), std::string::npos) << state;
  EXPECT_TRUE(f.hosting.requests().empty());

  // A registry that cannot be written leaves the file and reports the failure.
  std::filesystem::remove(engine->weights_path(m));
  engine.reset();
  std::filesystem::remove(f.state_dir() / "models.json");
  std::filesystem::create_directories(f.state_dir() / "models.json" / "blocked");
  engine = f.open();
  write_file(engine->weights_path(m), f.content);
  ASSERT_TRUE(engine->start_verification("m"));
  EXPECT_EQ(DownloadFixture::settled(*engine, "m"),
            R"({"state":"failed","error":"registry_unwritable","resumable_bytes":null})");
  EXPECT_TRUE(std::filesystem::exists(engine->weights_path(m)));
}

TEST(EngineOpening, RegistryEntriesMustStillMatch) {
  DownloadFixture f;
  const auto& a = f.add("a");
  f.add("b");
  f.add("c");
  f.add("d");
  std::filesystem::create_directories(f.models_dir());
  std::filesystem::create_directories(f.state_dir() / "worker");
  write_file(f.models_dir() / "a.bin", f.content);
  write_file(f.models_dir() / "c.bin", f.content.substr(1));
  std::filesystem::create_symlink(f.models_dir() / "a.bin", f.models_dir() / "d.bin");
  write_file(f.state_dir() / "worker" / "startup.log", "old");
  Registry r;
  for (const char* id : {"a", "b", "c", "d", "gone"})
    r.models[id] = {std::string(id) + ".bin", f.content.size(), a.sha256, 1, "download"};
  write_file(f.state_dir() / "models.json", registry_json(r));
  auto engine = f.open();
  EXPECT_TRUE(engine->installed_weights("a"));
  EXPECT_FALSE(engine->installed_weights("b")) << "file missing";
  EXPECT_FALSE(engine->installed_weights("c")) << "one byte short";
  EXPECT_FALSE(engine->installed_weights("d")) << "a link, even to the right file";
  EXPECT_EQ(install_state_json(engine->install_state("gone")),
            R"({"state":"failed","error":"unknown_model","resumable_bytes":null})");
  EXPECT_FALSE(std::filesystem::exists(f.state_dir() / "worker" / "startup.log"));
  engine.reset();

  write_file(f.state_dir() / "models.json", "{not json");
  engine = f.open();
  EXPECT_FALSE(engine->installed_weights("a"));
  engine.reset();

  auto linked = f.dir / "linked-state";
  std::filesystem::create_directory_symlink(f.state_dir(), linked);
  auto config = f.config();
  config.state_dir = linked;
  auto refused = ManagedRuntime::open(config, std::make_shared<const std::vector<ManagedModel>>(f.models));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), model_storage_error());
}

}  // namespace
}  // namespace quorin::api
