#pragma once
// The program on the Wayland test desktop with the desktop portal's test backend in front of it,
// for the tests of what the portal gives it (global shortcuts, the paste keystroke).
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compositor.h"
#include "dictation.h"
#include "lib/store.h"
#include "portal.h"
#include "program.h"

namespace quorin::e2e {

// The recording shortcut the preferences hold, its preferred trigger at the portal and its id
// there, named for what it does.
inline constexpr const char* kPortalShortcut = "Ctrl+Shift+F9";
inline constexpr const char* kPortalTrigger = "CTRL+SHIFT+F9";
inline constexpr const char* kPortalId = "recording";

class PortalProgramTest : public ::testing::Test {
 protected:
  // Hold-to-talk on the portal's shortcut; `preserve_clipboard` as the preferences say.
  void open_desktop(bool preserve_clipboard) {
    auto opened = quorin::testing::desktop::Compositor::open();
    if (!opened) GTEST_SKIP() << opened.error();
    compositor.emplace(std::move(*opened));
    session = quorin::testing::desktop::session();
    ASSERT_TRUE(session) << "needs scripts/desktop-session";
    ASSERT_TRUE(prepare_root(root));
    write_private(root / "State" / "preferences.json", std::string(R"({"recording":")") + kPortalShortcut +
                                                           R"(","toggle":false,"preserve_clipboard":)" +
                                                           (preserve_clipboard ? "true" : "false") + "}");
  }

  void TearDown() override {
    if (program && program->running()) stop_program();
  }

  // Debian's frontend with the test backend behind it.
  void open_portal() {
    auto started = quorin::testing::desktop::DesktopPortal::start();
    ASSERT_TRUE(started) << started.error();
    portal = std::move(*started);
  }

  // The program on the default root (the user's one copy, which dictation commands reach) as a
  // native Wayland client, with `env` besides; with `page_script`, the test build that runs it in
  // the main page (see logged_main_script); `args` on its command line.
  void start_program(std::vector<std::string> env, const std::string& page_script = "",
                     std::vector<std::string> args = {}) {
    env.push_back("GDK_BACKEND=wayland");
    env.push_back("XDG_DATA_HOME=" + xdg.string());
    if (!page_script.empty()) {
      std::ofstream(tmp / "main.js") << page_script;
      env.push_back("QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "main.js").string());
      env.push_back("QUORIN_E2E_PAGE_LOG=" + pages.string());
    }
    program.emplace(std::move(args), log_file, std::move(env), page_script.empty() ? QUORIN_PROGRAM : QUORIN_PAGE_HOST);
  }

  void stop_program() {
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0) << log();
    program.reset();
  }

  std::string log() const {
    return api::read_file(log_file).value_or("") + api::read_file(root / "State" / "startup.log").value_or("") +
           api::read_file(pages).value_or("");
  }

  // The capture being recorded.
  std::optional<std::string> capturing() const {
    for (const auto& [name, state] : capture_states(root))
      if (state == "capturing") return name;
    return std::nullopt;
  }

  // Starts a recording by `press` until a capture runs (the page may still be loading: a start it
  // did not take is ended by `release` and made again); the capture's id.
  std::optional<std::string> press_until_capturing(const std::function<void()>& press,
                                                   const std::function<void()>& release) {
    std::set<std::string> seen;
    for (const auto& [name, state] : capture_states(root)) seen.insert(name);
    auto started = act_until_new_capture(
        root, seen,
        [&] {
          press();
          return true;
        },
        [&] {
          release();
          return true;
        });
    return started ? std::optional(started->id) : std::nullopt;
  }
  // The same by holding the portal's shortcut `trigger`.
  std::optional<std::string> activate_until_capturing(const std::string& trigger) {
    return press_until_capturing([&] { portal->command("activate " + trigger); },
                                 [&] { portal->command("deactivate " + trigger); });
  }

  // The portal has bound the recording shortcut.
  bool bound() {
    return eventually([&] {
      return portal->answer("bound", "bound").find(std::string(kPortalId) + "=" + kPortalTrigger) != std::string::npos;
    });
  }

  // A native GTK window (drawn on the compositor, not XWayland) with this title has the focus.
  bool focused(const std::string& title) {
    return eventually([&] {
      auto window = compositor->focused();
      return window && window->title == title;
    });
  }

  // What the main page logged with this event, if it has yet.
  std::optional<quorin::json::Value> page_event(const std::string& event) const {
    for (auto& [window, body] : read_page_log(pages))
      if (window == "main" && body.value("event", "") == event) return body;
    return std::nullopt;
  }

  std::optional<quorin::testing::desktop::Compositor> compositor;
  std::optional<quorin::testing::desktop::Session> session;
  quorin::testing::TempDir tmp;
  std::unique_ptr<quorin::testing::desktop::DesktopPortal> portal;
  const fs::path xdg = tmp / "xdg";
  const fs::path root = xdg / "VarnexQuorin";
  const fs::path log_file = tmp / "program.log";
  const fs::path pages = tmp / "pages.log";
  std::optional<Program> program;
};

}  // namespace quorin::e2e
