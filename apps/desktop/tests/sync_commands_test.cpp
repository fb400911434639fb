// The sync commands before anything can be synchronised: without the sync context, without a
// signed-in account, and with arguments the bridge refuses. Nothing is woken or announced then.
#include <gtest/gtest.h>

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
  closed->opens = false;
  EXPECT_EQ(f.call("main", "sync_control", R"({"action":"pause"})").value, "unavailable");
  closed->opens = true;
  for (auto [command, args] : {std::pair{"sync_control", R"({"action":"Now"})"},
                               {"sync_resolve", R"({"id":"5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d","choice":"local"})"}}) {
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
