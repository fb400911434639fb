#include <gtest/gtest.h>

#include "launcher/command_line.h"

namespace quorin::desktop {
namespace {

struct Case {
  std::vector<std::string> args;
  std::variant<StartupFlags, std::string> expected;
};

TEST(CommandLineTest, AcceptsOnlyTheDocumentedForms) {
  const std::string usage = kUsageMessage;
  const Case cases[] = {
      {{}, StartupFlags{}},
      {{"--hidden"}, StartupFlags{true, false, false, {}}},
      {{"--autostart"}, StartupFlags{false, true, false, {}}},
      {{"--hidden", "--autostart"}, StartupFlags{true, true, false, {}}},
      {{"--autostart", "--hidden"}, usage},
      {{"--user-root", "/data/q"}, StartupFlags{false, false, false, "/data/q"}},
      {{"--hidden", "--autostart", "--user-root", "/data/q"}, StartupFlags{true, true, false, "/data/q"}},
      {{"--probe", "/tmp/p"}, StartupFlags{false, false, true, "/tmp/p"}},
      {{"--hidden", "--probe", "/tmp/p"}, StartupFlags{true, false, true, "/tmp/p"}},
      {{"--user-root", "relative/dir"}, std::string(kRootNotAbsoluteMessage)},
      {{"--probe", "relative"}, std::string(kRootNotAbsoluteMessage)},
      {{"--probe"}, usage},
      {{"--user-root"}, usage},
      {{"--user-root", "/a", "/b"}, usage},
      {{"--dictation-probe", "/tmp/p"}, usage},
      {{"--user-root", "/a", "--hidden"}, usage},
      {{"--HIDDEN"}, usage},
      {{"/a"}, usage},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_line(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    if (auto* flags = std::get_if<StartupFlags>(&c.expected)) {
      ASSERT_TRUE(parsed) << joined << parsed.error();
      EXPECT_EQ(*parsed, *flags) << joined;
    } else {
      ASSERT_FALSE(parsed) << joined;
      EXPECT_EQ(parsed.error(), std::get<std::string>(c.expected)) << joined;
    }
  }
}

TEST(CommandLineTest, LaunchLineNamesEveryFlag) {
  EXPECT_EQ(launch_line(StartupFlags{}), "launch hidden=false autostart=false probe=false");
  EXPECT_EQ(launch_line(StartupFlags{true, false, true, "/p"}), "launch hidden=true autostart=false probe=true");
}

}  // namespace
}  // namespace quorin::desktop
