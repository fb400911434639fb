// Mode shortcuts of the real program: one saved by the main page works at once and after a
// restart, one another program holds is refused, and a save through the modes route is followed.
#include <signal.h>

#include <fstream>
#include <thread>

#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

using ModeShortcutProgramTest = DesktopProgramTest;

// Runs in the main page: a save with a taken chord, one with a free chord for Super, then, once a
// dictation has come and gone, a save through the route that gives Regular a shortcut too.
constexpr const char* kSaveModes = R"JS((async () => {
  const bridge = window.__QUORIN__;
  const log = (body) => bridge.invoke('e2e_log', body).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const read = async () => (await (await fetch('/api/v1/modes')).json()).data;
  const withShortcut = (doc, id, shortcut) =>
    ({ ...doc, profiles: doc.profiles.map((p) => (p.id === id ? { ...p, shortcut } : p)) });
  // What the shell asked of the page, for a failure to show beside the shortcut events.
  bridge.listen('quorin-command', (command) => log({ event: 'command', command }));
  try {
    const doc = await read();
    try {
      await bridge.invoke('modes_save', { settings: withShortcut(doc, 'super', 'Ctrl+Alt+K') });
      log({ event: 'taken', error: null });
    } catch (e) {
      log({ event: 'taken', error: String(e && e.message ? e.message : e) });
    }
    const saved = await bridge.invoke('modes_save', { settings: withShortcut(doc, 'super', 'Ctrl+Alt+M') });
    log({ event: 'saved', revision: saved.revision });
    let seen = false;
    for (;;) {
      const status = await bridge.invoke('capture_status');
      if (status.active) seen = true;
      else if (seen) break;
      await sleep(100);
    }
    const body = JSON.stringify({ api_version: '1', data: withShortcut(await read(), 'regular', 'Ctrl+Alt+J') });
    const put = await fetch('/api/v1/modes', { method: 'PUT', headers: { 'content-type': 'application/json' }, body });
    log({ event: 'route', status: put.status });
  } catch (e) {
    log({ event: 'failed', error: String(e) });
  }
})();)JS";

TEST_F(ModeShortcutProgramTest, SavedModeShortcutsWorkAtOnceAfterARouteSaveAndAfterARestart) {
  ASSERT_TRUE(keys->grab("ctrl+alt+K"));  // another program holds it
  std::ofstream(tmp / "modes.js") << kSaveModes;
  const auto pages = tmp / "pages.log";
  auto logged = [&](std::string_view event) -> std::optional<quorin::json::Value> {
    for (auto& entry : read_page_log(pages))
      if (entry.window == "main" && entry.body.value("event", "") == event) return entry.body;
    return std::nullopt;
  };
  auto log = [&] {
    std::string states;
    for (const auto& [id, state] : captures()) states += id + " " + state + "\n";
    return quorin::api::read_file(tmp / "program.log").value_or("") + quorin::api::read_file(pages).value_or("") +
           "captures:\n" + states;
  };
  auto mode_of = [&](const std::string& id) {
    auto text = quorin::api::read_file(root / "State" / "modes" / "captures" / (id + ".json")).value_or("{}");
    return quorin::json::parse_strict(text)
        .value_or(quorin::json::Value::object())
        .value("profile", quorin::json::Value::object())
        .value("id", std::string());
  };
  // The mode each capture started in, read while it records: a silent capture is dropped with its
  // snapshot moments after its stop.
  std::map<std::string, std::string> started_in;
  auto dictate = [&](std::string_view chord) -> std::optional<std::string> {
    auto id = tap_until_capturing(chord);
    if (!id) return std::nullopt;
    started_in[*id] = mode_of(*id);
    std::this_thread::sleep_for(1s);  // long enough for the page script's status polls to see it
    if (!keys->tap(std::string(chord))) return std::nullopt;
    if (!eventually([&] { return stopped(*id); }, 20s)) return std::nullopt;
    return id;
  };
  {
    auto program =
        start({"QUORIN_E2E_PAGE_LOG=" + pages.string(), "QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "modes.js").string()},
              QUORIN_PAGE_HOST);
    ASSERT_TRUE(program->running());
    ASSERT_TRUE(eventually([&] { return logged("saved").has_value() || logged("failed").has_value(); })) << log();
    EXPECT_EQ(logged("taken").value()["error"],
              "A mode shortcut is already used by another app. Previous settings are retained.");
    EXPECT_EQ(logged("saved").value()["revision"], 2);
    auto id = dictate("ctrl+alt+M");
    ASSERT_TRUE(id) << log();
    EXPECT_EQ(started_in[*id], "super");
    ASSERT_TRUE(eventually([&] { return logged("route").has_value(); }, 30s)) << log();
    EXPECT_EQ(logged("route").value()["status"], 200);
    auto regular = dictate("ctrl+alt+J");  // registered by the shell after the route's save
    ASSERT_TRUE(regular) << log();
    EXPECT_EQ(started_in[*regular], "regular");
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(30s), 0);
  }
  auto program = start();
  ASSERT_TRUE(program->running());
  auto id = dictate("ctrl+alt+M");
  ASSERT_TRUE(id) << log();
  EXPECT_EQ(started_in[*id], "super");
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
