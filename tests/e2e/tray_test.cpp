// The tray, the floating panel and the main window's place, on the real desktop session: the
// program's StatusNotifierItem is driven over the session bus as a panel would drive it.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <expected>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "child.h"
#include "desktop_tools.h"
#include "lib/json.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

namespace desktop = quorin::testing::desktop;

// A command's output; ended after 30 s so that a stuck X server or bus fails the test instead of
// hanging it.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(("timeout -k 5 30 " + command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct XWindow {
  bool viewable{false};
  int x{0}, y{0}, width{0}, height{0};
};

// The top-level window of that title as xwininfo sees it.
std::optional<XWindow> x_window(const std::string& title) {
  const std::string out = run_output("xwininfo -name '" + title + "'");
  if (out.empty()) return std::nullopt;
  auto number = [&](const std::string& label) {
    std::smatch m;
    return std::regex_search(out, m, std::regex(label + ":\\s+(-?\\d+)")) ? std::stoi(m[1]) : 0;
  };
  return XWindow{out.find("IsViewable") != std::string::npos, number("Absolute upper-left X"),
                 number("Absolute upper-left Y"), number("Width"), number("Height")};
}

// How far the window's bounding shape lies inside its left edge; 0 for a window that is not shaped.
int bounding_inset(const std::string& title) {
  std::smatch m;
  const std::string out = run_output("xwininfo -shape -name '" + title + "'");
  static const std::regex extents("Window shape extents:\\s+\\d+x\\d+([+-]\\d+)[+-]\\d+");
  return std::regex_search(out, m, extents) ? std::stoi(m[1]) : -1;
}

bool viewable(const std::string& title) {
  auto w = x_window(title);
  return w && w->viewable;
}

// The bus names of the items the test watcher has registered.
std::string registered_items() {
  return run_output(
      "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
      "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
}

void click_item(pid_t pid, const std::string& method, int x, int y) {
  run_output("gdbus call --session --dest org.kde.StatusNotifierItem-" + std::to_string(pid) +
             "-1 --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem." + method + " " +
             std::to_string(x) + " " + std::to_string(y));
}

// A loud 440 Hz tone, so the meter has something to move with.
fs::path write_tone(const fs::path& path, double seconds) {
  const int rate = 16000, n = static_cast<int>(seconds * rate);
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + n * 2);
  f.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  f.write("data", 4);
  u32(n * 2);
  for (int i = 0; i < n; ++i) {
    // Loudness that swells and falls, so consecutive levels differ.
    const double envelope = 0.2 + 0.8 * std::abs(std::sin(i * 3.14159 / rate * 3));
    u16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(20000 * envelope * std::sin(i * 2 * 3.14159 * 440 / rate))));
  }
  return path;
}

// Runs in the tray menu after each load of the test build's page: each time the page draws a
// level, the labels of its enabled rows, top down, which are the rows the arrow keys move through;
// and how far the rows are scrolled, whenever they move.
constexpr const char* kTrayRowsScript = R"JS((() => {
  const list = document.getElementById('rows');
  const report = () =>
    window.__QUORIN__.invoke('e2e_log', {
      rows: [...list.querySelectorAll('button:not([disabled])')].map(
        (b) => b.querySelector('.label, .status-title')?.textContent ?? ''),
    }).catch(() => {});
  new MutationObserver(report).observe(list, { childList: true });
  list.addEventListener('scroll', () => window.__QUORIN__.invoke('e2e_log', { scrolled: list.scrollTop }).catch(() => {}));
})();)JS";

// Runs in the panel after each load: the state of each session snapshot, and the bars' heights
// once each microphone level is drawn (read after every listener of the event has run).
constexpr const char* kTrayPanelScript = R"JS((() => {
  const bridge = window.__QUORIN__;
  const log = (entry) => bridge.invoke('e2e_log', entry).catch(() => {});
  bridge.listen('quorin-session', (m) => {
    if (m && m.kind === 'snapshot') log({ state: m.state });
    if (m && m.kind === 'level')
      queueMicrotask(() => log({ rms: m.rms, bars: [...document.getElementById('bars').children].map((b) => b.style.height).join(' ') }));
  });
})();)JS";

class TrayProgramTest : public DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    session = desktop::session();
  }
  // Opens the menu with a right click on the item and waits for it to be shown and to have the
  // keyboard: on a slow machine the focus follows the showing late, and keys pressed before it
  // go to the main window.
  bool open_menu(pid_t pid) {
    click_item(pid, "ContextMenu", 600, 300);
    return menu_has_keys(10s);
  }
  bool menu_has_keys(std::chrono::milliseconds limit) {
    return eventually(
        [&] {
          auto active = keys->active_window();
          return active && active->title == "Velloran Dictate menu" && viewable("Velloran Dictate menu");
        },
        limit);
  }
  // Escape goes back one level at a time, and a menu closes a moment after its last one.
  bool close_menu() {
    for (int i = 0; i < 4 && viewable("Velloran Dictate menu"); ++i) {
      if (!keys->tap("Escape")) return false;
      eventually([&] { return !viewable("Velloran Dictate menu"); }, 3s);
    }
    return !viewable("Velloran Dictate menu");
  }
  std::string log() {
    return quorin::api::read_file(tmp / "program.log").value_or("") +
           quorin::api::read_file(tmp / "pages.log").value_or("");
  }
  std::string startup_log() { return quorin::api::read_file(root / "State" / "startup.log").value_or(""); }

  // What the test build's page script of that window ("tray-menu", "overlay") logged, oldest first.
  std::vector<quorin::json::Value> logged(const std::string& window) {
    std::vector<quorin::json::Value> out;
    std::ifstream in(tmp / "pages.log");
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(window + " ")) continue;
      auto entry = quorin::json::Value::parse(line.substr(window.size() + 1), nullptr, false);
      if (entry.is_object()) out.push_back(std::move(entry));
    }
    return out;
  }
  // Each level the tray page drew, as the labels of its rows the arrow keys move through
  // (kTrayRowsScript), oldest first.
  std::vector<std::vector<std::string>> drawn_levels() {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : logged("tray-menu"))
      if (entry.contains("rows")) out.push_back(entry["rows"].get<std::vector<std::string>>());
    return out;
  }
  // Moves to the row of that label in the level drawn as number `level` and activates it, as a
  // user does with the keys; false when that level was not drawn or has no such row.
  bool choose_row(std::size_t level, const std::string& label) {
    std::vector<std::vector<std::string>> levels;
    if (!eventually([&] { return (levels = drawn_levels()).size() > level; }, 10s)) return false;
    const auto& rows = levels[level];
    const auto at = std::ranges::find(rows, label);
    if (at == rows.end()) return false;
    if (!keys->tap("Home")) return false;
    for (auto i = rows.begin(); i != at; ++i)
      if (!keys->tap("Down")) return false;
    return keys->tap("Return").has_value();
  }

  std::optional<desktop::Session> session;
};

TEST_F(TrayProgramTest, TheItemRegistersItsMenuStartsADictationAndThePanelShowsTheMeter) {
  std::ofstream(tmp / "panel.js") << kTrayPanelScript;
  std::ofstream(tmp / "tray.js") << kTrayRowsScript;
  auto program = start(
      {"QUORIN_E2E_PAGE_LOG=" + (tmp / "pages.log").string(), "QUORIN_E2E_PANEL_SCRIPT=" + (tmp / "panel.js").string(),
       "QUORIN_E2E_TRAY_SCRIPT=" + (tmp / "tray.js").string()},
      QUORIN_PAGE_HOST);
  ASSERT_TRUE(program->running());
  EXPECT_TRUE(log_has(root, "tray installed"));
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(program->pid()) + "-1";
  ASSERT_TRUE(eventually([&] { return registered_items().find(item) != std::string::npos; }, 20s))
      << registered_items();

  // A right click opens the page-drawn menu beside the point, sized to its rows.
  click_item(program->pid(), "ContextMenu", 600, 300);
  ASSERT_TRUE(menu_has_keys(30s)) << log();
  auto menu = x_window("Velloran Dictate menu");
  EXPECT_GE(menu->x, 600);
  EXPECT_GE(menu->y, 300);
  EXPECT_GT(menu->height, 300);  // the status row, the dictation row and the submenus
  // The test desktop has no compositor: the window is cut to the page's panel, its see-through
  // margin left out, so no dark box shows around it.
  EXPECT_TRUE(eventually([&] { return bounding_inset("Velloran Dictate menu") == 14; }, 5s))
      << run_output("xwininfo -shape -name 'Velloran Dictate menu'");
  ASSERT_TRUE(keys->tap("Escape"));
  EXPECT_TRUE(eventually([&] { return !viewable("Velloran Dictate menu"); }, 10s));

  // "Start dictation" is enabled once the main page has reported its session, so the menu is
  // opened until a dictation begins. Once it has, the same row stops it: a slow start must not be
  // taken for a press that did nothing.
  auto began = [&] {
    if (!captures().empty()) return true;
    const auto panel = logged("overlay");
    return std::ranges::any_of(panel, [](const auto& e) {
      const auto state = e.value("state", "");
      return state == "requesting" || state == "capturing";
    });
  };
  for (int attempt = 0; attempt < 15 && !began(); ++attempt) {
    const auto before = drawn_levels().size();
    if (!open_menu(program->pid())) continue;
    if (choose_row(before, "Start dictation")) eventually(began, 5s);
    EXPECT_TRUE(close_menu()) << attempt << log();
  }
  std::optional<std::string> id;
  ASSERT_TRUE(eventually([&] { return (id = capturing()).has_value(); }, 30s)) << log();

  // The panel shows the listening state; its bars follow the microphone: the heights drawn for
  // the tone's levels differ from one level to the next.
  ASSERT_TRUE(eventually([&] { return viewable("Velloran Dictate recording"); }, 20s));
  EXPECT_EQ(bounding_inset("Velloran Dictate recording"), 3);
  const auto tone = write_tone(tmp / "tone.wav", 4);
  std::expected<void, std::string> fed;
  std::thread feeder([&] { fed = desktop::feed_microphone(tone, *session); });
  auto drawn = [&] {
    std::set<std::string> heights;
    for (const auto& e : logged("overlay"))
      if (e.contains("bars") && e["rms"].is_number() && e["rms"].get<double>() > 0.01)
        heights.insert(e.value("bars", ""));
    return heights.size();
  };
  EXPECT_TRUE(eventually([&] { return drawn() >= 3; }, 30s)) << "the meter did not move\n" << log();
  feeder.join();
  EXPECT_TRUE(fed) << fed.error();
  EXPECT_EQ(capturing(), id);

  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(TrayProgramTest, TheLanguageSubmenuSavesTheChosenPresetAndTheWheelMovesTheModelList) {
  std::ofstream(tmp / "tray.js") << kTrayRowsScript;
  auto program = start(
      {"QUORIN_E2E_PAGE_LOG=" + (tmp / "pages.log").string(), "QUORIN_E2E_TRAY_SCRIPT=" + (tmp / "tray.js").string()},
      QUORIN_PAGE_HOST);
  ASSERT_TRUE(
      eventually([&] { return registered_items().find(std::to_string(program->pid())) != std::string::npos; }, 20s));
  // The menu's rows shift once the program knows whether its model is ready ("Getting ready"
  // gives way to the model's status and a "Start dictation" row): keys counted on the earlier rows
  // would land on another row. An open menu keeps the rows it opened with, so a menu that opened
  // too early is closed and opened again.
  auto settled_level = [&](std::size_t before) {
    std::optional<std::size_t> at;
    eventually(
        [&] {
          const auto levels = drawn_levels();
          if (levels.size() <= before || levels.back().empty()) return false;
          if (levels.back().front() != "Getting ready") at = levels.size() - 1;
          return true;
        },
        10s);
    return at;
  };
  const auto settings = root / "State" / "settings.json";
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!fs::exists(settings) && std::chrono::steady_clock::now() < deadline) {
    const auto before = drawn_levels().size();
    if (!open_menu(program->pid())) continue;
    const auto level = settled_level(before);
    if (!level) {
      close_menu();
      continue;
    }
    if (!choose_row(*level, "Language")) continue;
    // The submenu lists English, Hebrew and the mixed preset; Hebrew is the saved default.
    if (!choose_row(*level + 1, "English")) continue;
    eventually([&] { return fs::exists(settings); }, 5s);
  }
  auto text = quorin::api::read_file(settings);
  ASSERT_TRUE(text) << log() << quorin::api::read_file(tmp / "pages.log").value_or("");
  EXPECT_NE(text->find(R"("input_language":"en")"), std::string::npos) << *text;
  EXPECT_FALSE(viewable("Velloran Dictate menu"));

  // The speech models fill more than the screen's height: the wheel moves them.
  auto scrolled = [&] {
    return std::ranges::any_of(logged("tray-menu"), [](const auto& e) { return e.value("scrolled", 0.0) > 0; });
  };
  for (int attempt = 0; attempt < 5 && !scrolled(); ++attempt) {
    const auto before = drawn_levels().size();
    if (!open_menu(program->pid()) || !choose_row(before, "Speech model")) continue;
    if (!eventually([&] { return drawn_levels().size() > before + 1; }, 5s)) continue;
    auto menu = x_window("Velloran Dictate menu");
    if (!menu || !keys->wheel(menu->x + menu->width / 2, menu->y + menu->height / 2, 3)) continue;
    eventually(scrolled, 5s);
    close_menu();
  }
  EXPECT_TRUE(scrolled()) << quorin::api::read_file(tmp / "pages.log").value_or("");
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(TrayProgramTest, AMenuReopenedRightAfterItClosedStaysOpen) {
  auto program = start();
  ASSERT_TRUE(
      eventually([&] { return registered_items().find(std::to_string(program->pid())) != std::string::npos; }, 20s));
  ASSERT_TRUE(open_menu(program->pid())) << log();
  for (int round = 0; round < 4; ++round) {
    // Closing hides the window; its loss of focus reaches the shell and the page a moment later,
    // after the right click that opens the menu again.
    // The right click follows as soon as the window is gone, not before: a click that overtook
    // the Escape would reach a menu still open.
    ASSERT_TRUE(keys->tap("Escape"));
    ASSERT_TRUE(eventually([&] { return !viewable("Velloran Dictate menu"); }, 10s)) << round << log();
    click_item(program->pid(), "ContextMenu", 600, 300);
    ASSERT_TRUE(eventually([&] { return viewable("Velloran Dictate menu"); }, 10s)) << round << log();
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(viewable("Velloran Dictate menu")) << round << log();
  }
  // Still closed by its own keys.
  ASSERT_TRUE(keys->tap("Escape"));
  EXPECT_TRUE(eventually([&] { return !viewable("Velloran Dictate menu"); }, 10s));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(TrayProgramTest, ThePanelNeverTakesTheFocusFromATextEntry) {
  desktop::Child target({desktop::desktop_tool(), "target", "--focus", "first", "--no-a11y"});
  auto ready = target.read_line(desktop::kReadyLimit);
  ASSERT_TRUE(ready);
  const auto window = quorin::json::Value::parse(*ready).value("window", std::uint64_t{0});
  Program program({"--hidden", "--user-root", root.string()}, tmp / "program.log");
  ASSERT_TRUE(eventually([&] { return program.logged("setup complete") || !program.running(); }));
  ASSERT_TRUE(eventually(
      [&] {
        auto active = keys->active_window();
        return active && active->id == window;
      },
      20s));
  ASSERT_TRUE(hold_until_capturing("ctrl+shift+F9")) << log();
  EXPECT_TRUE(eventually([&] { return viewable("Velloran Dictate recording"); }, 20s));
  std::this_thread::sleep_for(1s);
  auto active = keys->active_window();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, window) << active->title;
  ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30s), 0);
}

TEST_F(TrayProgramTest, TheMainWindowReopensWhereItWasAndFitsAMonitorThatShrank) {
  write_state("window.json",
              R"({"frame":{"x":150,"y":120,"width":900,"height":620},"maximized":false,"background":null})");
  {
    Program program({"--user-root", root.string()}, tmp / "program.log");
    ASSERT_TRUE(eventually([&] { return program.logged("setup complete") || !program.running(); }));
    ASSERT_TRUE(eventually([&] { return viewable("Velloran Dictate"); }, 30s)) << x_windows() << startup_log();
    auto main = x_window("Velloran Dictate");
    EXPECT_EQ(main->x, 150);
    EXPECT_EQ(main->y, 120);
    EXPECT_EQ(main->width, 900);
    EXPECT_EQ(main->height, 620);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0);
  }
  // Remembered on a larger monitor: brought inside this one's work area.
  write_state("window.json",
              R"({"frame":{"x":300,"y":40,"width":2400,"height":1500},"maximized":false,"background":null})");
  Program program({"--user-root", root.string()}, tmp / "program2.log");
  ASSERT_TRUE(eventually([&] { return program.logged("setup complete") || !program.running(); }));
  ASSERT_TRUE(eventually([&] { return viewable("Velloran Dictate"); }, 30s)) << x_windows() << startup_log();
  auto main = x_window("Velloran Dictate");
  EXPECT_GE(main->x, 0);
  EXPECT_GE(main->y, 0);
  EXPECT_LE(main->x + main->width, 1280);
  EXPECT_LE(main->y + main->height, 800);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
