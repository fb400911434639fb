// Import of a weights file the user chose: checks, the copy, the hard link and the record.
#include <gtest/gtest.h>

#include "engine_support.h"
#include "lib/store.h"

namespace quorin::api {
namespace {

using testing::EngineFixture;
using testing::write_file;

std::vector<std::string> leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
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
      {"<link>", "Model storage is unavailable; check free space and directory permissions."},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    f.add_stand_in("m");
    auto engine = f.open();
    auto source = f.dir / "chosen.bin";
    if (c.content == "<link>") {
      write_file(f.dir / "real.bin", good);
      std::filesystem::create_symlink(f.dir / "real.bin", source);
    } else if (c.content != "<none>") {
      write_file(source, c.content);
    }
    auto result = engine->import_model_weights("m", source);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(leftovers(f.models_dir()).empty());
    EXPECT_EQ(install_state_json(engine->install_state("m")), R"({"state":"not_installed","resumable_bytes":null})");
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

}  // namespace
}  // namespace quorin::api
