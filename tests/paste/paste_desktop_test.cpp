// Paste delivery on the real desktop: the paste core with the X11 clipboard owner and input,
// pasting into a GTK entry of another program while a second entry and a second window watch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "child.h"
#include "desktop_tools.h"
#include "shell/delivery/delivery_texts.h"
#include "shell/delivery/paste.h"
#include "test_support.h"
#include "x11/x11_clipboard.h"
#include "x11/x11_input.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
namespace text = delivery_text;
using namespace std::chrono_literals;
using nlohmann::json;
using quorin::testing::desktop::Child;
using quorin::testing::desktop::desktop_tool;
using quorin::testing::desktop::kReadyLimit;

using quorin::testing::eventually;

std::string clip_get(const std::string& target) {
  Child child({desktop_tool(), "clip-get", target});
  std::string out = child.read_all();
  return child.wait() == 0 ? out : "(failed) " + out;
}

// A 1x1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
    "B`\x82",
    70);

std::vector<std::string> target_command(const std::string& first, const std::string& second, bool a11y, bool password) {
  std::vector<std::string> command{desktop_tool(), "target", "--first", first, "--second", second, "--focus", "first"};
  if (!a11y) command.push_back("--no-a11y");
  if (password) command.push_back("--password-first");
  return command;
}

// A GTK window of another program with two entries; the first has the focus. With `a11y` it
// exposes them over AT-SPI.
class TargetApp {
 public:
  explicit TargetApp(const std::string& second = "", const std::string& first = "", bool a11y = false,
                     bool password = false)
      : child_(target_command(first, second, a11y, password)) {
    if (auto line = child_.read_line(kReadyLimit)) {
      auto ready = json::parse(*line);
      if (ready["event"] == "ready") window_ = ready["window"].get<std::uint64_t>();
    }
  }
  std::uint64_t window() const { return window_; }
  Child& child() { return child_; }
  json state() { return ask("state", "state"); }
  // Selects characters `start` to `end` of the first entry.
  void select(int start, int end) {
    ask("select first " + std::to_string(start) + " " + std::to_string(end), "selected");
  }

 private:
  json ask(const std::string& command, const std::string& answer) {
    child_.send(command);
    for (auto line = child_.read_line(); line; line = child_.read_line()) {
      auto event = json::parse(*line);
      if (event["event"] == answer) return event;
    }
    return {};
  }

  Child child_;
  std::uint64_t window_{0};
};

// The X11 clipboard as one that cannot tell who takes the text: the paste is then confirmed from
// the target's own text.
class UntrackedClipboard final : public platform::Clipboard {
 public:
  explicit UntrackedClipboard(platform::Clipboard& inner) : inner_(inner) {}
  std::uint64_t sequence() const override { return inner_.sequence(); }
  bool owned() const override { return inner_.owned(); }
  std::optional<std::string> read_text() override { return inner_.read_text(); }
  std::expected<platform::ClipboardSnapshot, std::string> snapshot() override { return inner_.snapshot(); }
  std::expected<void, std::string> restore(const platform::ClipboardSnapshot& s) override { return inner_.restore(s); }
  bool tells_readers() const override { return false; }
  std::expected<void, std::string> write_text(std::string text, bool private_copy,
                                              std::function<void(platform::ClipboardRead)>) override {
    return inner_.write_text(std::move(text), private_copy);
  }

 private:
  platform::Clipboard& inner_;
};

class PasteDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorin::testing::desktop::session())
      GTEST_SKIP() << "needs scripts/desktop-session (scripts/test runs this inside it)";
    clipboard_ = platform::linux_desktop::make_x11_clipboard();
    input_ = platform::linux_desktop::make_x11_input();
    ASSERT_TRUE(clipboard_ && input_);
  }

  // The application window that has the focus once `window` has it.
  std::optional<platform::TargetWindow> focused(std::uint64_t window) {
    std::optional<platform::TargetWindow> found;
    eventually([&] {
      found = input_->focused_window();
      return found && found->window == window;
    });
    return found && found->window == window ? found : std::nullopt;
  }

  std::expected<PasteOutcome, std::string> paste(std::optional<platform::TargetWindow> target,
                                                 const std::string& dictation, bool preserve,
                                                 platform::Clipboard* clipboard = nullptr) {
    return paste_transcript({clipboard ? *clipboard : *clipboard_, locks_, input_.get(),
                             static_cast<std::uint32_t>(::getpid()), &observer_},
                            target, dictation, preserve, false, callbacks_);
  }

  bool saw(PasteStage stage) {
    std::lock_guard lock(m_);
    return std::ranges::find(stages_, stage) != stages_.end();
  }

  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::SyntheticInput> input_;
  PasteObserver observer_;
  PasteLocks locks_;
  std::mutex m_;
  std::vector<PasteStage> stages_;
  std::function<void(PasteStage)> on_stage = [](PasteStage) {};
  int hints_{0};
  PasteCallbacks callbacks_{
      .delivery_still_current = [] { return true; },
      .newer_session_started = [] { return false; },
      .other_session_active = [] { return false; },
      .show_release_keys_hint = [this] { ++hints_; },
      .context_still_valid = [] { return true; },
      .mark_delivery_stage =
          [this](PasteStage stage) {
            {
              std::lock_guard lock(m_);
              stages_.push_back(stage);
            }
            on_stage(stage);
          },
  };
  quorin::testing::TempDir dir_;
};

TEST(TerminalClassTest, TerminalsAreKnownByEitherNameOfTheirClass) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, bool> cases[] = {
      {"lxterminal\0Lxterminal\0"sv, true},
      {"gnome-terminal-server\0Gnome-terminal\0"sv, true},
      {"xfce4-terminal\0Xfce4-terminal\0"sv, true},
      {"kitty\0kitty\0"sv, true},
      {"xterm\0XTerm\0"sv, true},
      {"Alacritty\0Alacritty"sv, true},  // no final NUL
      {"gedit\0Gedit\0"sv, false},
      {"terminal-notes\0Notes\0"sv, false},
      {""sv, false},
  };
  for (auto [wm_class, terminal] : cases)
    EXPECT_EQ(platform::linux_desktop::is_terminal_class(wm_class), terminal) << wm_class;
}

// A real VTE terminal running a program that reads raw bytes: Ctrl+V would have given it a
// control character; the dictation must arrive as typed text.
TEST_F(PasteDesktopTest, ATerminalGetsItsOwnPasteChordAndItsProgramReadsTheText) {
  if (!fs::exists("/usr/bin/lxterminal")) GTEST_SKIP() << "needs lxterminal (scripts/deps installs it)";
  const std::string dictation = "dictated words";
  auto typed = dir_.path() / "typed";
  Child terminal({"/usr/bin/lxterminal", "--no-remote", "-e",
                  "sh -c 'stty raw -echo; head -c " + std::to_string(dictation.size()) + " > " + typed.string() + "'"});
  std::optional<platform::TargetWindow> target;
  ASSERT_TRUE(eventually(
      [&] {
        target = input_->focused_window();
        return target && target->pid == static_cast<std::uint32_t>(terminal.pid());
      },
      20s));
  std::this_thread::sleep_for(500ms);  // the shell inside has set the terminal raw
  auto outcome = paste(target, dictation, false);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->pasted);
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(typed);
    std::stringstream got;
    got << in.rdbuf();
    return got.str() == dictation;
  }));
}

TEST_F(PasteDesktopTest, PastesIntoTheEntryThatHadFocusAndPutsTheUsersTextAndImageBack) {
  fs::path png = dir_.path() / "image.png";
  std::ofstream(png, std::ios::binary) << kPng;
  Child owner({desktop_tool(), "clip-put", "--text", "earlier copy", "--image", png.string()});
  ASSERT_EQ(owner.read_line(kReadyLimit), "ready");

  TargetApp app("watching");
  auto target = focused(app.window());
  ASSERT_TRUE(target);
  // The focus moves on (as to the program's own window) before the text is ready.
  TargetApp elsewhere;
  ASSERT_TRUE(focused(elsewhere.window()));

  auto outcome = paste(target, "dictated words", true);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->pasted);
  EXPECT_EQ(outcome->message, text::kRestoredNoHistory);
  EXPECT_TRUE(saw(PasteStage::clipboard_read_target) || saw(PasteStage::clipboard_read_anonymous));
  EXPECT_TRUE(saw(PasteStage::clipboard_restored));

  auto state = app.state();
  EXPECT_EQ(state["first"], "dictated words");
  EXPECT_EQ(state["second"], "watching");
  auto other = elsewhere.state();
  EXPECT_EQ(other["first"], "");
  EXPECT_EQ(other["second"], "");
  EXPECT_EQ(clip_get("UTF8_STRING"), "earlier copy");
  EXPECT_EQ(clip_get("image/png"), kPng);
}

TEST_F(PasteDesktopTest, AFocusedPasswordFieldGetsNothingAndTheTextIsOnlyCopied) {
  TargetApp app("watching", "", true, true);
  auto target = focused(app.window());
  ASSERT_TRUE(target);
  ASSERT_TRUE(eventually([&] { return input_->focused_is_password(*target); }));
  auto outcome = paste(target, "dictated words", false);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->pasted);
  EXPECT_EQ(outcome->message, text::kFocusChanged);
  EXPECT_EQ(app.state()["first"], "");
  EXPECT_EQ(clip_get("UTF8_STRING"), "dictated words");
}

TEST_F(PasteDesktopTest, ACopyTheUserMakesDuringTheDeliveryIsKept) {
  Child owner({desktop_tool(), "clip-put", "--text", "earlier copy"});
  ASSERT_EQ(owner.read_line(kReadyLimit), "ready");
  TargetApp app;
  auto target = focused(app.window());
  ASSERT_TRUE(target);

  std::unique_ptr<Child> newer;
  on_stage = [&](PasteStage stage) {
    if (stage != PasteStage::paste_sent) return;
    newer = std::make_unique<Child>(std::vector<std::string>{desktop_tool(), "clip-put", "--text", "newer copy"});
    newer->read_line(kReadyLimit);
  };
  auto outcome = paste(target, "dictated words", true);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->pasted);
  EXPECT_EQ(outcome->message, std::string(text::kPasteSent) + text::kNewerCopyKept);
  EXPECT_FALSE(saw(PasteStage::clipboard_restored));
  EXPECT_EQ(clip_get("UTF8_STRING"), "newer copy");
}

TEST_F(PasteDesktopTest, AnEndedTargetIsRefusedAndTheTextIsCopied) {
  std::optional<platform::TargetWindow> target;
  {
    TargetApp app;
    target = focused(app.window());
    ASSERT_TRUE(target);
    app.child().send("quit");
    app.child().wait();
  }
  auto outcome = paste(target, "dictated words", false);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->pasted);
  EXPECT_EQ(outcome->message, text::kTargetClosed);
  EXPECT_EQ(clip_get("UTF8_STRING"), "dictated words");
}

TEST_F(PasteDesktopTest, HeldKeysDelayThePasteUntilReleased) {
  TargetApp app("watching");
  auto target = focused(app.window());
  ASSERT_TRUE(target);
  auto keys = quorin::testing::desktop::Desktop::open();
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_TRUE(keys->press("shift"));
  EXPECT_TRUE(eventually([&] { return input_->modifiers_held(); }));
  auto released_at = std::chrono::steady_clock::now() + 400ms;
  std::thread release([&] {
    std::this_thread::sleep_until(released_at);
    (void)keys->release("shift");
  });
  auto outcome = paste(target, "after the keys", false);
  release.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_GE(std::chrono::steady_clock::now(), released_at);
  EXPECT_TRUE(outcome->pasted);
  EXPECT_EQ(hints_, 1);
  EXPECT_TRUE(eventually([&] { return app.state()["first"] == "after the keys"; }));
  EXPECT_EQ(app.state()["second"], "watching");
}

TEST_F(PasteDesktopTest, TheFocusedEntryAndItsSelectionAreReadOverAtSpi) {
  TargetApp app("watching", "Hello world", true);
  auto target = focused(app.window());
  ASSERT_TRUE(target);
  app.select(6, 11);
  std::optional<platform::FocusedText> read;
  // The application joins the accessibility bus a moment after its window shows.
  EXPECT_TRUE(eventually([&] {
    read = input_->focused_text(*target);
    return read && read->selected == "world";
  }));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->before, "Hello ");
  EXPECT_EQ(read->after, "");
  EXPECT_TRUE(read->whole);
  EXPECT_FALSE(read->control.empty());

  TargetApp closed("", "Hello world");
  auto unexposed = focused(closed.window());
  ASSERT_TRUE(unexposed);
  EXPECT_EQ(input_->focused_text(*unexposed), std::nullopt);

  // An application that joins the bus after a look that found nothing is found all the same.
  TargetApp later("", "Hello again", true);
  auto joined = focused(later.window());
  ASSERT_TRUE(joined);
  EXPECT_TRUE(eventually([&] { return input_->focused_text(*joined).has_value(); }));
}

TEST_F(PasteDesktopTest, WithoutReadTrackingThePasteIsConfirmedFromTheEntrysText) {
  Child owner({desktop_tool(), "clip-put", "--text", "earlier copy"});
  ASSERT_EQ(owner.read_line(kReadyLimit), "ready");
  UntrackedClipboard untracked(*clipboard_);
  {
    TargetApp app("watching", "Hello world", true);
    auto target = focused(app.window());
    ASSERT_TRUE(target);
    app.select(6, 11);
    ASSERT_TRUE(eventually([&] { return input_->focused_text(*target).has_value(); }));
    auto outcome = paste(target, "there", true, &untracked);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->message, text::kRestoredNoHistory);
    EXPECT_TRUE(saw(PasteStage::clipboard_target_observable));
    EXPECT_EQ(app.state()["first"], "Hello there");
    EXPECT_EQ(app.state()["second"], "watching");
    EXPECT_EQ(clip_get("UTF8_STRING"), "earlier copy");
  }

  // An application that exposes nothing: the dictation stays on the clipboard, and says so.
  TargetApp app("", "Hello ");
  auto target = focused(app.window());
  ASSERT_TRUE(target);
  auto outcome = paste(target, "there", true, &untracked);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->pasted);
  EXPECT_EQ(outcome->message, std::string(text::kPasteSent) + text::kUnverified);
  EXPECT_TRUE(saw(PasteStage::clipboard_target_unobservable));
  EXPECT_TRUE(eventually([&] { return app.state()["first"] == "Hello there"; }));
  EXPECT_EQ(clip_get("UTF8_STRING"), "there");
}

TEST_F(PasteDesktopTest, PasswordManagerCopiesReadAsNoTextAndPrivateCopiesCarryTheMark) {
  fs::path hint = dir_.path() / "hint";
  std::ofstream(hint) << "secret";
  Child owner({desktop_tool(), "clip-put", "--text", "hunter2", "--data", "x-kde-passwordManagerHint", hint.string()});
  ASSERT_EQ(owner.read_line(kReadyLimit), "ready");
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);

  auto before = clipboard_->sequence();
  ASSERT_TRUE(clipboard_->write_text("private words", true));
  EXPECT_GT(clipboard_->sequence(), before);
  EXPECT_TRUE(clipboard_->owned());
  EXPECT_EQ(clip_get("UTF8_STRING"), "private words");
  EXPECT_EQ(clip_get("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);
}

}  // namespace
}  // namespace quorin::desktop
