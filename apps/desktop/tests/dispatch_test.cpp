#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

TEST(DispatchTest, ArgumentErrorsNameTheKeyAndTheCommand) {
  ShellFixture f;
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"capture_start", R"({"language":"en"})", R"(Command capture_start is missing its argument "id".)"},
      {"capture_start", R"({"id":null,"language":"en"})", R"(Command capture_start is missing its argument "id".)"},
      {"capture_start", R"({"id":5,"language":"en"})",
       R"(Command capture_start got an invalid argument "id": expected a formatted UUID string, found a number.)"},
      {"capture_start", R"({"id":"not-a-uuid","language":"en"})",
       R"(Command capture_start got an invalid argument "id": the text is not a valid UUID.)"},
      {"capture_start", R"({"id":"7f1e4b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b"})",
       R"(Command capture_start is missing its argument "language".)"},
      {"shortcut_capture", R"({"active":"yes"})",
       R"(Command shortcut_capture got an invalid argument "active": expected a boolean, found a string.)"},
      {"session_waiting", R"({"count":4294967296})",
       R"(Command session_waiting got an invalid argument "count": expected an unsigned 32-bit integer.)"},
      {"account_sign_out", R"({"localCopy":"burn"})",
       R"(Command account_sign_out got an invalid argument "localCopy": expected one of "leave", "keep", "remove".)"},
      {"sync_preview", R"({"categories":["settings","music"],"disposition":"restore_once"})",
       R"(Command sync_preview got an invalid argument "categories": expected a list of "settings", "dictionary", "transcripts".)"},
      {"probe_result", R"({"result":[]})",
       R"(Command probe_result got an invalid argument "result": expected an object, found an array.)"},
      {"window_command", "[1]", "Command window_command was called without an argument object."},
      // Half of a surrogate pair, as a page's string may hold it, is named with its argument.
      {"transcript_edit", R"({"parent":"7f1e4b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b","text":"caf\ud83d"})",
       R"(Command transcript_edit got an invalid argument "text": the text holds a character that is not valid Unicode.)"},
      {"transcript_edit", R"({"text":"\udc00 and more","parent":"7f1e4b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b"})",
       R"(Command transcript_edit got an invalid argument "text": the text holds a character that is not valid Unicode.)"},
      {"probe_result", R"({"result":{"note":"\ud800"}})",
       R"(Command probe_result got an invalid argument "result": the text holds a character that is not valid Unicode.)"},
      {"window_command", R"({"command":"close")",
       "Command window_command was called with arguments that cannot be read: syntax error at line 1, column 18."},
      {"window_command", R"({"command":"close","command":"quit"})",
       R"(Command window_command was called with arguments that cannot be read: duplicate key "command".)"},
  };
  for (const auto& c : cases) {
    auto answer = f.call("main", c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.value, c.error) << c.command << " " << c.args;
  }
}

TEST(DispatchTest, OptionalKeysMayBeAbsentOrNullAndUnknownKeysAreIgnored) {
  ShellFixture f;
  // These reach their bodies (built or not), so the argument reader let them through.
  const std::pair<const char*, const char*> calls[] = {
      {"select_microphone", "{}"},
      {"select_microphone", R"({"deviceId":null})"},
      {"capture_stop", R"({"transcribe":null,"other":1})"},
      {"storage_preview", R"({"history":true})"},
      {"account_sign_out", "{}"},
      {"transcript_page", R"({"restore":false})"},
  };
  for (auto [command, args] : calls) {
    auto answer = f.call("main", command, args);
    EXPECT_EQ(answer.value.find("argument"), std::string::npos) << command << answer.value;
  }
  auto overlay = f.call("overlay", "overlay_action", R"({"action":"open","epoch":null})");
  EXPECT_TRUE(overlay.ok) << overlay.value;
}

TEST(DispatchTest, RefusedCallsRunNothing) {
  ShellFixture f;
  // Another window's command is untrusted; a name no window has is told to its own page as such.
  const std::tuple<const char*, const char*, const char*, const char*> calls[] = {
      {"overlay", "shortcut_capture", R"({"active":true})", "Untrusted document."},
      {"tray-menu", "shortcut_capture", R"({"active":true})", "Untrusted document."},
      {"main", "overlay_action", R"({"action":"open"})", "Untrusted document."},
      {"main", "Shortcut_capture", R"({"active":true})", "Command Shortcut_capture does not exist."},
      {"main", "no_such_command", "{}", "Command no_such_command does not exist."},
      {"overlay", "overlay_actions", "{}", "Command overlay_actions does not exist."},
  };
  for (auto [label, command, args, refusal] : calls) {
    auto answer = f.call(label, command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, refusal) << label << " " << command;
  }
  EXPECT_FALSE(f.shell->shortcuts.capture_active.load());

  // A main window that navigated away may call nothing, even with valid arguments, and learns
  // nothing of which names exist.
  f.window("main")->set_document_url("quorin://localhost/desktop-tray.html");
  EXPECT_EQ(f.call("main", "shortcut_capture", R"({"active":true})").value, "Untrusted document.");
  EXPECT_EQ(f.call("main", "no_such_command", "{}").value, "Untrusted document.");
  EXPECT_FALSE(f.shell->shortcuts.capture_active.load());
}

TEST(DispatchTest, LoopBodiesAnswerTheirValueOrSentence) {
  ShellFixture f;
  f.shell->shortcuts.chord_held = true;
  auto ok = f.call("main", "shortcut_capture", R"({"active":true})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, "null");
  EXPECT_TRUE(f.shell->shortcuts.capture_active.load());
  EXPECT_FALSE(f.shell->shortcuts.chord_held.load());
  f.call("main", "shortcut_capture", R"({"active":false})");
  EXPECT_FALSE(f.shell->shortcuts.capture_active.load());

  auto bad = f.call("main", "window_command", R"({"command":"Close"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "Invalid window command.");
}

TEST(DispatchTest, AsyncCommandsAnswerFromTheRuntime) {
  ShellFixture f;
  // Without an update endpoint the check ends at once, its failure kept in the status it answers.
  auto answer = f.call("main", "updates_check");
  EXPECT_TRUE(answer.ok);
  EXPECT_NE(answer.value.find("Missing update endpoint."), std::string::npos) << answer.value;
}

// The shell binds the same list the tools read, and a command it leaves without a body says why.
TEST(DispatchTest, TheShellBindsEveryCommandOfTheTable) {
  ShellFixture f;
  auto bound = f.shell->commands.commands();
  auto listed = command_table().commands();
  ASSERT_EQ(bound.size(), listed.size());
  for (std::size_t i = 0; i < bound.size(); ++i) {
    EXPECT_EQ(bound[i].name, listed[i].name);
    EXPECT_FALSE(listed[i].body) << listed[i].name;
    EXPECT_TRUE(bound[i].body || !bound[i].unavailable.empty()) << bound[i].name;
    EXPECT_TRUE(!bound[i].body || bound[i].unavailable.empty()) << bound[i].name;
  }
}

}  // namespace
}  // namespace quorin::desktop::testing
