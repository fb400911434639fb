// The sync commands before anything can be synchronised: without the sync context, without a
// signed-in account, and with arguments the bridge refuses. Nothing is woken or announced then.
#include <gtest/gtest.h>

#include <span>

#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

TEST(SyncCommandsTest, NothingRunsWithoutTheContextOrAnAccount) {
  ShellFixture f;
  auto sync_events = [&] {
    std::size_t n = 0;
    for (const auto& e : f.window("main")->emitted()) n += e.event == "quorin-sync";
    return n;
  };
  EXPECT_EQ(f.call("main", "sync_control", R"({"action":"now"})").value, "unavailable");
  auto port = std::make_unique<FakeSync>();
  auto* closed = port.get();
  f.shell->sync = std::move(port);
  auto portable = std::make_unique<FakePortable>();
  auto* portable_closed = portable.get();
  f.shell->portable = std::move(portable);
  const std::pair<const char*, const char*> calls[] = {
      {"sync_control", R"({"action":"Now"})"},
      {"sync_resolve", R"({"id":"5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d","choice":"local"})"},
      {"portable_status", "{}"}};
  // A context that cannot open answers with its own message.
  const std::string why = "Backup and sync state could not be saved.";
  closed->opening = std::unexpected(why);
  portable_closed->opening = std::unexpected(why);
  for (auto [command, args] : calls) {
    auto answer = f.call("main", command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, why) << command;
  }
  closed->opening = {};
  for (auto [command, args] : std::span(calls).first(2)) {
    auto answer = f.call("main", command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "not_signed_in") << command;
  }
  EXPECT_FALSE(f.call("main", "sync_resolve", R"({"id":"5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d","choice":"theirs"})").ok);
  EXPECT_FALSE(f.call("overlay", "sync_control", R"({"action":"now"})").ok);
  EXPECT_EQ(sync_events(), 0u);
}

}  // namespace
}  // namespace quorin::desktop::testing
