// Import of a weights file the user chose: checks, the copy with its progress and cancel, the hard
// link and the record; and for an entry without a published digest, the file judged by the
// engine's check and its own digest recorded and verified from then on.
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "lib/store.h"

namespace quorin::api {
namespace {

using testing::EngineFixture;
using testing::eventually;
using testing::write_file;

std::vector<std::string> leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A refused import says why and leaves neither a file in the models folder nor an install state.
template <typename Result>
void expect_refused(ManagedRuntime& engine, const std::filesystem::path& models, const std::string& id,
                    const Result& result, std::string_view message, std::string_view name) {
  ASSERT_FALSE(result) << name;
  EXPECT_EQ(result.error().message, message) << name;
  EXPECT_TRUE(leftovers(models).empty()) << name;
  EXPECT_EQ(install_state_json(engine.install_state(id)), R"({"state":"not_installed","resumable_bytes":null})")
      << name;
}

TEST(EngineImport, VerifiedCopyIsRecordedWithOriginImport) {
  EngineFixture f;
  f.add_stand_in("m");
  auto engine = f.open();
  auto source = f.dir / "chosen.bin";
  write_file(source, f.contents["m"]);
  ASSERT_TRUE(engine->import_model_weights("m", source));
  auto installed = engine->installed_weights("m");
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->origin, "import");
  EXPECT_EQ(leftovers(f.models_dir()), std::vector<std::string>{"m.bin"});
  EXPECT_TRUE(std::filesystem::exists(source)) << "the chosen file is only read";
  auto registry = read_registry(read_file(f.state_dir() / "models.json").value());
  EXPECT_EQ(registry->models.at("m"), *installed);
  EXPECT_EQ(engine->import_model_weights("m", source).error().message,
            "Model weights already exist. Verify or delete the managed copy first.");
}

TEST(EngineImport, RefusalsLeaveNothingBehind) {
  struct Case {
    std::string content;  // written to the chosen file; "<none>" for a missing file, "<link>" for a link
    const char* message;
  };
  EngineFixture base;
  base.add_stand_in("m");
  const std::string good = base.contents["m"];
  std::string changed = good;
  changed[1] ^= 0x20;
  const Case cases[] = {
      {good + "x", "Imported file size or SHA-256 does not match this model."},
      {changed, "Imported file size or SHA-256 does not match this model."},
      {"<none>", "Model storage is unavailable; check free space and directory permissions."},
      {"<link>",
       "The chosen item is a folder or a link, not a file. Nothing was imported; choose the weights file itself."},
      {"<folder>",
       "The chosen item is a folder or a link, not a file. Nothing was imported; choose the weights file itself."},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    f.add_stand_in("m");
    auto engine = f.open();
    auto source = f.dir / "chosen.bin";
    if (c.content == "<link>") {
      write_file(f.dir / "real.bin", good);
      std::filesystem::create_symlink(f.dir / "real.bin", source);
    } else if (c.content == "<folder>") {
      std::filesystem::create_directory(source);
    } else if (c.content != "<none>") {
      write_file(source, c.content);
    }
    expect_refused(*engine, f.models_dir(), "m", engine->import_model_weights("m", source), c.message,
                   "case " + std::to_string(&c - cases));
  }
  EngineFixture f;
  f.add_stand_in("m");
  auto engine = f.open();
  EXPECT_EQ(engine->import_model_weights("other", f.dir / "x").error().message, "Unknown local model.");
  engine->recording_started();
  EXPECT_EQ(engine->import_model_weights("m", f.dir / "x").error().message,
            "Finish recording before changing, importing or deleting models.");
  engine->recording_ended();
  auto inference = engine->model_change_read_guard();
  EXPECT_EQ(engine->import_model_weights("m", f.dir / "x").error(), model_change_busy_error());
}

TEST(EngineImport, UnwritableRegistryKeepsTheFileAndAsksForVerify) {
  EngineFixture f;
  f.add_stand_in("m");
  auto engine = f.open();
  std::filesystem::create_directories(f.state_dir() / "models.json" / "blocked");
  auto source = f.dir / "chosen.bin";
  write_file(source, f.contents["m"]);
  auto result = engine->import_model_weights("m", source);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Import verification could not be persisted. Retry Verify.");
  EXPECT_EQ(leftovers(f.models_dir()), std::vector<std::string>{"m.bin"});
  EXPECT_EQ(install_state_json(engine->install_state("m")),
            R"({"state":"failed","error":"registry_unwritable","resumable_bytes":null})");
}

// A catalog entry without a published digest, whose files the check judges by their first bytes.
struct UnpublishedFixture : EngineFixture {
  static constexpr std::uint64_t kBytes = 128 << 20;
  UnpublishedFixture() { models.push_back(ManagedModel{"u", "U", "u.gguf", "", "", "", "mit", "", "auto", kBytes}); }
  std::shared_ptr<ManagedRuntime> open() {
    auto c = config();
    c.unpublished_check = [this](const std::filesystem::path& file, std::stop_token) {
      ++checks;
      auto head = read_file(file).value_or("").substr(0, 4);
      if (head == "good") return UnpublishedWeights::accepted;
      if (head == "bad!") return UnpublishedWeights::not_loadable;
      if (head == "gone") return UnpublishedWeights::no_engine;
      return UnpublishedWeights::not_a_model;
    };
    return EngineFixture::open(std::move(c));
  }
  // A file of `bytes` that starts with `head`, zeros after it.
  std::filesystem::path chosen(const std::string& head, std::uint64_t bytes = kBytes) {
    auto path = dir.path() / ("chosen-" + std::to_string(++made) + ".gguf");
    write_file(path, head);
    std::filesystem::resize_file(path, bytes);
    return path;
  }
  // Waits for the state that a started verification ends in.
  static std::string verified(ManagedRuntime& engine) {
    EXPECT_TRUE(engine.start_verification("u"));
    std::string state;
    EXPECT_TRUE(eventually([&] {
      state = install_state_json(engine.install_state("u"));
      return state.find("verifying") == std::string::npos;
    }));
    return state;
  }
  std::atomic<int> checks{0};
  int made{0};
};

TEST(EngineImport, WithoutAPublishedDigestTheCheckedFileIsRecordedAndVerifiedByItsOwnDigest) {
  UnpublishedFixture f;
  auto engine = f.open();
  auto source = f.chosen("good model");
  ASSERT_TRUE(engine->import_model_weights("u", source)) << engine->import_model_weights("u", source).error().message;
  const auto digest = sha256_file(source).value();
  auto installed = engine->installed_weights("u");
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->sha256, digest.sha256);
  EXPECT_EQ(installed->origin, "import");
  EXPECT_EQ(f.checks, 1);
  EXPECT_EQ(leftovers(f.models_dir()), std::vector<std::string>{"u.gguf"});
  EXPECT_EQ(sha256_file(f.models_dir() / "u.gguf").value().sha256, digest.sha256);

  // Verify compares with the recorded digest and does not judge the file again; so does a new start.
  EXPECT_NE(UnpublishedFixture::verified(*engine).find(R"("state":"installed")"), std::string::npos);
  EXPECT_EQ(f.checks, 1);
  engine.reset();
  engine = f.open();
  ASSERT_TRUE(engine->installed_weights("u"));

  // One byte of the copy changed: the copy is removed.
  {
    std::fstream copy(f.models_dir() / "u.gguf", std::ios::in | std::ios::out | std::ios::binary);
    copy.seekp(1000);
    copy.put('x');
  }
  EXPECT_EQ(UnpublishedFixture::verified(*engine),
            R"({"state":"failed","error":"copy_changed","resumable_bytes":null})");
  EXPECT_TRUE(leftovers(f.models_dir()).empty());
  EXPECT_FALSE(engine->installed_weights("u"));
}

TEST(EngineImport, WithoutAPublishedDigestEachRefusalSaysWhyAndLeavesNothing) {
  struct Case {
    std::string head;
    std::uint64_t bytes;
    const char* message;
  };
  const Case cases[] = {
      {"good", UnpublishedFixture::kBytes + 1,
       "The chosen file is not the size of this model's weights. Nothing was imported; choose this model's GGUF file."},
      {"text", UnpublishedFixture::kBytes,
       "The chosen file is not a GGUF model file. Nothing was imported; choose this model's GGUF file."},
      {"bad!", UnpublishedFixture::kBytes,
       "The local text engine could not load the chosen file. Nothing was imported; choose an intact copy of this "
       "model's GGUF file."},
      {"gone", UnpublishedFixture::kBytes,
       "The local text CPU runtime that checks the file is not installed. Nothing was imported; repair the "
       "installation."},
  };
  for (const auto& c : cases) {
    UnpublishedFixture f;
    auto engine = f.open();
    expect_refused(*engine, f.models_dir(), "u", engine->import_model_weights("u", f.chosen(c.head, c.bytes)),
                   c.message, c.head);
  }

  // A file put in place by hand has no recorded digest: Verify judges it as the import does.
  UnpublishedFixture f;
  auto engine = f.open();
  std::filesystem::copy_file(f.chosen("text"), f.models_dir() / "u.gguf");
  EXPECT_EQ(UnpublishedFixture::verified(*engine),
            R"({"state":"failed","error":"not_a_model","resumable_bytes":null})");
  EXPECT_TRUE(leftovers(f.models_dir()).empty());
  std::filesystem::copy_file(f.chosen("gone"), f.models_dir() / "u.gguf");
  EXPECT_EQ(UnpublishedFixture::verified(*engine),
            R"({"state":"failed","error":"engine_missing","resumable_bytes":null})");
  EXPECT_EQ(leftovers(f.models_dir()), std::vector<std::string>{"u.gguf"}) << "a file that could not be judged stays";
  std::filesystem::remove(f.models_dir() / "u.gguf");
  std::filesystem::copy_file(f.chosen("good"), f.models_dir() / "u.gguf");
  EXPECT_NE(UnpublishedFixture::verified(*engine).find(R"("state":"installed")"), std::string::npos);
}

// While it copies, the import reads as a download with its progress; what happens to the chosen
// file meanwhile, or to the disk, ends it with nothing kept.
TEST(EngineImport, ACopyThatIsCanceledOrWhoseFileGrowsOrWhoseDiskFillsKeepsNothing) {
  struct Case {
    const char* name;
    std::function<void(ManagedRuntime&, const std::filesystem::path&)> meanwhile;
    const char* message;
  };
  const Case cases[] = {
      {"canceled", [](ManagedRuntime& engine, const std::filesystem::path&) { (void)engine.cancel_transfer("u"); },
       "Import canceled. Nothing was kept."},
      {"grows",
       [](ManagedRuntime&, const std::filesystem::path& source) {
         std::ofstream(source, std::ios::app | std::ios::binary) << "more";
       },
       "The chosen file changed while it was copied. Nothing was imported; import it again once nothing writes to it."},
  };
  for (const auto& c : cases) {
    UnpublishedFixture f;
    auto engine = f.open();
    auto source = f.chosen("good");
    std::atomic<bool> seen{false};
    std::jthread watcher([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto state = engine->install_state("u");
        if (const auto* d = std::get_if<install_state::Downloading>(&state); d && d->total_bytes == f.kBytes) {
          seen = true;
          c.meanwhile(*engine, source);
          return;
        }
      }
    });
    auto result = engine->import_model_weights("u", source);
    watcher.request_stop();
    watcher.join();
    EXPECT_TRUE(seen) << c.name;
    expect_refused(*engine, f.models_dir(), "u", result, c.message, c.name);
  }

  // A disk that fills: writes past a small size fail, as they do on a full one.
  UnpublishedFixture f;
  auto engine = f.open();
  std::string noise(4 << 20, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>('a' + i % 23);
  auto source = f.chosen("good" + noise);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto old = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small{1 << 20, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto result = engine->import_model_weights("u", source);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::storage_failed);
  EXPECT_EQ(result.error().message,
            "The models folder ran out of space while the file was copied. Nothing was kept; free some space and "
            "import again.");
  EXPECT_TRUE(leftovers(f.models_dir()).empty());
}

}  // namespace
}  // namespace quorin::api
