// The system settings file as start-up reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "lib/store.h"
#include "shell/core/system_settings.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

TEST(SystemSettingsTest, ReadingRules) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool sounds, duck_audio, set_aside;
  };
  const Case cases[] = {
      {"no file", std::nullopt, false, false, false},
      {"all three", R"({"launch_at_login":true,"sounds":true,"duck_audio":true})", true, true, false},
      {"missing keys are off", R"({"duck_audio":true})", false, true, false},
      {"another key", R"({"sounds":true,"theme":true})", false, false, true},
      {"a repeated key", R"({"sounds":true,"sounds":false})", false, false, true},
      {"a text value", R"({"sounds":"true"})", false, false, true},
      {"not an object", R"([true])", false, false, true},
      {"not JSON", "{", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorin::testing::TempDir tmp;
    fs::create_directories(tmp.path() / "State");
    if (c.file) std::ofstream(tmp.path() / "State" / "system.json") << *c.file;
    const auto settings = load_system_settings(tmp.path(), 1'700'000'000'000);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_FALSE(settings->launch_at_login);  // never taken from the file
    EXPECT_EQ(settings->sounds, c.sounds);
    EXPECT_EQ(settings->duck_audio, c.duck_audio);
    const auto aside = tmp.path() / "State" / "system.json.damaged-1700000000000";
    EXPECT_EQ(fs::exists(aside), c.set_aside);
    if (c.set_aside) {
      EXPECT_EQ(api::read_file(aside), *c.file);
    }
  }
}

TEST(SystemSettingsTest, AFileThatCannotBeReadStopsStartUpAndStaysInPlace) {
  quorin::testing::TempDir tmp;
  // Reading a folder fails the way a failing disk does: the read itself, not the content.
  const auto path = tmp.path() / "State" / "system.json";
  fs::create_directories(path / "inside");
  const auto settings = load_system_settings(tmp.path(), 1'700'000'000'000);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), "Cannot read system settings.");
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_FALSE(fs::exists(tmp.path() / "State" / "system.json.damaged-1700000000000"));
}

}  // namespace
}  // namespace quorin::desktop
