#include <gtest/gtest.h>

#include "launcher/command_line.h"

namespace quorin::desktop {
namespace {

using platform::DictationCommand;

StartupFlags flags(bool hidden, bool autostart, bool probe = false, std::optional<std::filesystem::path> root = {}) {
  return StartupFlags{hidden, autostart, probe, std::move(root)};
}

CommandLine line(StartupFlags flags, std::optional<DictationCommand> dictation = {}, bool help = false,
                 bool version = false) {
  return CommandLine{std::move(flags), dictation, help, version};
}

// What each accepted line asks, in any order and either form; the usage errors are the launcher's
// test (startup_test.cpp), but for a probe run's.
TEST(CommandLineTest, ReadsOptionsInAnyOrderAndEitherForm) {
  const std::string q = "/data/q";
  const std::pair<std::vector<std::string>, CommandLine> cases[] = {
      {{}, line({})},
      {{"--hidden"}, line(flags(true, false))},
      {{"--autostart"}, line(flags(false, true))},
      {{"--hidden", "--autostart"}, line(flags(true, true))},
      {{"--autostart", "--hidden"}, line(flags(true, true))},
      {{"--user-root", q}, line(flags(false, false, false, q))},
      {{"--user-root=" + q}, line(flags(false, false, false, q))},
      {{"--user-root", q, "--hidden"}, line(flags(true, false, false, q))},
      {{"--autostart", "--user-root=" + q, "--hidden"}, line(flags(true, true, false, q))},
      // A value is taken whole, "=" and all.
      {{"--user-root", "/a=b"}, line(flags(false, false, false, "/a=b"))},
      {{"--probe", "/tmp/p"}, line(flags(false, false, true, "/tmp/p"))},
      {{"--probe=/tmp/p", "--hidden"}, line(flags(true, false, true, "/tmp/p"))},
      {{"--dictation", "toggle"}, line({}, DictationCommand::toggle)},
      {{"--dictation=cancel", "--user-root", q}, line(flags(false, false, false, q), DictationCommand::cancel)},
      {{"--user-root", q, "--help"}, line(flags(false, false, false, q), {}, true)},
      {{"--version"}, line({}, {}, false, true)},
  };
  for (const auto& [args, expected] : cases) {
    auto parsed = parse_command_line(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    ASSERT_TRUE(parsed) << joined << parsed.error();
    EXPECT_EQ(*parsed, expected) << joined;
  }
  // A probe run's usage error is written where its caller reads it, never said by the launcher.
  EXPECT_EQ(parse_command_line({"--user-root", "/a", "--probe", "/b"}).error(),
            "quorin: --probe and --user-root cannot be given together");
}

// The start-up failure reads the line again, whatever its form: the first "--user-root" for its log,
// a probe run's directory for its result.
TEST(CommandLineTest, FindsAnOptionInEitherForm) {
  using Args = std::vector<std::string>;
  EXPECT_FALSE(find_option(Args{"--hidden"}, "--user-root"));
  EXPECT_FALSE(find_option(Args{"--user-rooted", "/a"}, "--user-root"));
  EXPECT_EQ(find_option(Args{"--hidden", "--user-root", "r", "--user-root=/b"}, "--user-root")->value, "r");
  EXPECT_EQ(find_option(Args{"--user-root=/b", "--user-root", "r"}, "--user-root")->value, "/b");
  EXPECT_EQ(find_option(Args{"--user-root"}, "--user-root")->value, std::nullopt);
  EXPECT_FALSE(find_probe(Args{"--dictation", "start"}));
  EXPECT_EQ(find_probe(Args{"--bogus", "--dictation-probe", "/p"})->value, "/p");
  EXPECT_EQ(find_probe(Args{"--hidden", "--probe=/p"})->value, "/p");
  EXPECT_EQ(find_probe(Args{"--probe"})->value, std::nullopt);
}

TEST(CommandLineTest, LaunchLineNamesEveryFlag) {
  EXPECT_EQ(launch_line(StartupFlags{}), "launch hidden=false autostart=false probe=false");
  EXPECT_EQ(launch_line(StartupFlags{true, false, true, "/p"}), "launch hidden=true autostart=false probe=true");
}

}  // namespace
}  // namespace quorin::desktop
