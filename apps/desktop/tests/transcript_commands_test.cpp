// The transcript commands over the history port's fake.
#include <gtest/gtest.h>

#include "fake_ports.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

TEST(TranscriptCommandsTest, WithoutAnAccountOnlyTheKeptCopiesAnswer) {
  ShellFixture f;
  auto& history = static_cast<FakeHistory&>(*f.shell->history);
  const Uuid kept = Uuid::generate_v4();
  history.kept[kept] = "kept text";

  auto status = f.call("main", "transcript_status");
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(status.value, "null");
  auto page = f.call("main", "transcript_page", R"({"after":null,"restore":false})");
  ASSERT_TRUE(page.ok) << page.value;
  auto read = json::Value::parse(page.value);
  EXPECT_EQ(read["records"][0]["id"], kept.str());
  EXPECT_TRUE(read["next"].is_null());

  struct Case {
    std::string command;
    std::string args;
    std::string refusal;
  };
  for (const auto& c : std::vector<Case>{
           {"transcript_edit", R"({"parent":")" + kept.str() + R"(","text":"x"})", "not_signed_in"},
           {"transcript_delete", R"({"id":")" + kept.str() + R"("})", "not_signed_in"},
           {"transcript_preview", R"({"mode":"future_only"})", "not_signed_in"},
           {"transcript_turn_off", "{}", "not_signed_in"},
           {"transcript_dismiss_set_aside", "{}", "not_signed_in"},
           {"transcript_page", R"({"after":null,"restore":true})", "not_signed_in"},
       }) {
    auto answer = f.call("main", c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.refusal) << c.command;
  }
  // Another window may not ask.
  EXPECT_EQ(f.call("overlay", "transcript_status").value, "Untrusted document.");
}

}  // namespace
}  // namespace quorin::desktop::testing
