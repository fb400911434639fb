// The system settings' commands and launch at login as an XDG autostart entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "lib/json.h"
#include "lib/store.h"
#include "shell/system/autostart.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;

TEST(AutostartTest, TheEntryStartsThisProgramWithItsRoot) {
  struct Case {
    const char* name;
    fs::path program, root;
    bool default_root;
    std::string exec;
  };
  const Case cases[] = {
      {"default root", "/opt/quorin/quorin", "/home/a/.local/share/VarnexQuorin", true,
       R"("/opt/quorin/quorin" "--autostart")"},
      {"another root", "/opt/quorin/quorin", "/data/my root", false,
       R"("/opt/quorin/quorin" "--autostart" "--user-root" "/data/my root")"},
      // Reserved characters are escaped for the Exec key, then backslashes again for the file.
      {"reserved characters", "/opt/a$b/quorin", "/d/100%\"x\\", false,
       R"("/opt/a\\$b/quorin" "--autostart" "--user-root" "/d/100%%\\"x\\\\")"},
      // The entry format's own escapes for the blanks that it cannot hold as they are.
      {"tab, carriage return and line break", "/opt/quorin/quorin", "/d/a\tb\rc\nd", false,
       R"("/opt/quorin/quorin" "--autostart" "--user-root" "/d/a\tb\rc\nd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = autostart_entry("/home/a/.config", "com.varnex.quorin", c.program, c.root, c.default_root);
    EXPECT_EQ(entry.file, fs::path("/home/a/.config/autostart/com.varnex.quorin.desktop"));
    EXPECT_EQ(autostart_exec(entry), c.exec);
  }
}

TEST(AutostartTest, WhatTheEntryCannotHoldIsRefusedAndNothingIsWritten) {
  quorin::testing::TempDir tmp;
  const std::pair<fs::path, std::string> cases[] = {
      {"/opt/quorin/quorin", "/d/a\x01/b"},
      {"/opt/quorin/quorin", "/d/a\x1b[0m"},
      {"/opt/quorin/quorin", "/d/a\x7f"},
      {"/opt/quorin/quorin", std::string("/d/a\0b", 6)},
      {"/opt/q\x02/quorin", "/d/ok"},
      // Not UTF-8: a stray byte, a cut sequence, an encoded surrogate.
      {"/opt/q\xff/quorin", "/d/ok"},
      {"/opt/quorin/quorin", "/d/\xc3("},
      {"/opt/quorin/quorin", "/d/\xed\xa0\x80"},
  };
  for (const auto& [program, root] : cases) {
    SCOPED_TRACE(program.string() + " " + root);
    auto entry = autostart_entry(tmp.path(), "com.varnex.quorin", program, root, false);
    EXPECT_EQ(apply_autostart(entry, true), std::unexpected(std::string(kAutostartFailed)));
    EXPECT_FALSE(fs::exists(entry.file));
    // An entry an earlier version wrote for it anyway is refused by the desktop: not on.
    ASSERT_TRUE(api::ensure_store_dir(entry.file.parent_path()));
    std::ofstream(entry.file) << autostart_text(entry);
    EXPECT_FALSE(autostart_enabled(entry));
    fs::remove(entry.file);
  }
}

// The desktop's own checker takes every entry the program writes.
TEST(AutostartTest, TheWrittenEntryPassesTheDesktopEntryValidator) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  quorin::testing::TempDir tmp;
  const std::pair<fs::path, std::string> cases[] = {
      {"/opt/quorin/quorin", "/data/my root"},
      {"/opt/a$b `c`/quorin", "/d/100%\"x\\"},
      {"/opt/quorin/quorin", "/d/a\tb\rc\nd"},
      {"/opt/Grüße/quorin", "/d/日本語"},
  };
  for (const auto& [program, root] : cases) {
    SCOPED_TRACE(program.string() + " " + root);
    auto entry = autostart_entry(tmp.path(), "com.varnex.quorin", program, root, false);
    ASSERT_TRUE(apply_autostart(entry, true));
    EXPECT_TRUE(autostart_enabled(entry));
    const std::string check = "desktop-file-validate '" + entry.file.string() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(check.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, "");
  }
}

struct SystemFixture : ShellFixture {
  SystemFixture() {
    shell->login_entry =
        autostart_entry(tmp.path() / "config", "com.varnex.quorin", "/opt/quorin/quorin", tmp.path(), false);
    fs::create_directories(tmp.path() / "State");
  }
  fs::path entry() const { return shell->login_entry.file; }
  // As the bridge answers it (keys in its own order).
  static std::string flags(bool login, bool sounds, bool duck) {
    return json::Value{{"launch_at_login", login}, {"sounds", sounds}, {"duck_audio", duck}}.dump();
  }
  std::string get() { return call("main", "system_settings_get").value; }
  platform::sim::SimAnswer save(bool login, bool sounds, bool duck, const char* changed = "sounds") {
    auto flag = [](bool on) { return on ? "true" : "false"; };
    return call("main", "system_settings_save",
                std::string(R"({"settings":{"launch_at_login":)") + flag(login) + R"(,"sounds":)" + flag(sounds) +
                    R"(,"duck_audio":)" + flag(duck) + R"(},"changed":")" + changed + "\"}");
  }
};

TEST(SystemCommandsTest, LaunchAtLoginWritesAndRemovesThePrivateAutostartEntry) {
  SystemFixture f;
  EXPECT_EQ(f.get(), SystemFixture::flags(false, false, false));
  ASSERT_TRUE(f.save(true, false, false, "launch_at_login").ok);
  ASSERT_TRUE(fs::exists(f.entry()));
  using fs::perms;
  EXPECT_EQ(fs::status(f.entry()).permissions() & perms::all, perms::owner_read | perms::owner_write);
  EXPECT_EQ(fs::status(f.entry().parent_path()).permissions() & perms::all, perms::owner_all);
  EXPECT_NE(api::read_file(f.entry())->find("\nExec=" + autostart_exec(f.shell->login_entry) + "\n"),
            std::string::npos);
  EXPECT_EQ(f.get(), SystemFixture::flags(true, false, false));
  EXPECT_EQ(*api::read_file(f.tmp.path() / "State" / "system.json"),
            R"({"launch_at_login":true,"sounds":false,"duck_audio":false})");

  // An entry that the desktop hides, or that starts another program, is not ours being on.
  std::ofstream(f.entry(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(f.get(), SystemFixture::flags(false, false, false));
  std::ofstream(f.entry()) << "[Desktop Entry]\nExec=/usr/bin/other --autostart\n";
  EXPECT_EQ(f.get(), SystemFixture::flags(false, false, false));

  ASSERT_TRUE(f.save(true, true, false).ok);
  ASSERT_TRUE(f.save(false, true, false, "launch_at_login").ok);
  EXPECT_FALSE(fs::exists(f.entry()));
  // Turning it off when there is no entry succeeds.
  EXPECT_TRUE(f.save(false, true, false, "launch_at_login").ok);
  EXPECT_EQ(f.get(), SystemFixture::flags(false, true, false));
}

TEST(SystemCommandsTest, AProgramPathTheEntryCannotHoldLeavesLaunchAtLoginOff) {
  SystemFixture f;
  f.shell->login_entry =
      autostart_entry(f.tmp.path() / "config", "com.varnex.quorin", "/opt/q\xff/quorin", f.tmp.path(), false);
  EXPECT_EQ(f.save(true, false, false, "launch_at_login").value, kAutostartFailed);
  EXPECT_FALSE(fs::exists(f.entry()));
  EXPECT_EQ(f.get(), SystemFixture::flags(false, false, false));
}

TEST(SystemCommandsTest, RefusalsAndAFailedWriteKeepThePreviousSettings) {
  SystemFixture f;
  EXPECT_EQ(f.save(false, true, false, "volume").value, "Unknown system setting.");
  EXPECT_FALSE(f.call("main", "system_settings_save", R"({"settings":{"sounds":"yes"}})").ok);
  EXPECT_FALSE(f.call("main", "system_settings_save", R"({"settings":{"sounds":true,"theme":true}})").ok);
  EXPECT_FALSE(fs::exists(f.tmp.path() / "State" / "system.json"));

  fs::create_directories(f.tmp.path() / "State" / "system.json" / "inside");  // cannot be replaced
  EXPECT_EQ(f.save(true, true, true, "launch_at_login").value,
            "Could not save system settings. Previous settings retained.");
  EXPECT_FALSE(fs::exists(f.entry()));
  EXPECT_EQ(f.get(), SystemFixture::flags(false, false, false));
}

TEST(SystemCommandsTest, TheTraySwitchesFlipOneSettingEach) {
  SystemFixture f;
  for (const char* id : {"toggle:sounds", "toggle:duck", "toggle:startup", "toggle:sounds"})
    ASSERT_TRUE(f.call("tray-menu", "tray_menu_command", std::string(R"({"id":")") + id + "\"}").ok) << id;
  EXPECT_EQ(f.get(), SystemFixture::flags(true, false, true));
  EXPECT_TRUE(fs::exists(f.entry()));
  EXPECT_TRUE(f.desktop.sim_dialogs().shown().empty());
}

}  // namespace
}  // namespace quorin::desktop::testing
