// The tray: its drawn icon, the status rules, the menu rows, the menu window's placement and the
// menu page's commands on the simulated desktop.
#include <gtest/gtest.h>

#include <thread>

#include "shell/tray/tray_area.h"
#include "shell/tray/tray_mark.h"
#include "shell/tray/tray_rows.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

using namespace std::chrono_literals;

std::array<int, 4> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t size, int x, int y) {
  const auto* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(TrayMarkTest, DrawsTheWaveformBadgesAndDimmedBars) {
  // 16 px: bars one pixel wide every two columns from column 1, heights 3 5 9 14 9 5 3, centred.
  auto ready = render_tray_mark(16, 0);
  ASSERT_EQ(ready.size(), 16u * 16 * 4);
  const int heights[] = {3, 5, 9, 14, 9, 5, 3};
  for (int i = 0; i < 7; ++i) {
    const int x = 1 + 2 * i, top = (16 - heights[i]) / 2;
    EXPECT_EQ(pixel(ready, 16, x, top + heights[i] / 2), (std::array<int, 4>{178, 91, 41, 255})) << "bar " << i;
    EXPECT_EQ(pixel(ready, 16, x + 1, 8)[3], 0) << "gap after bar " << i;
  }
  EXPECT_EQ(pixel(ready, 16, 7, 0)[3], 0);

  // Transcribing: bars 1, 3 and 5 at 45 %.
  auto working = render_tray_mark(16, 2);
  EXPECT_EQ(pixel(working, 16, 3, 7)[3], 115);
  EXPECT_EQ(pixel(working, 16, 7, 8)[3], 115);
  EXPECT_EQ(pixel(working, 16, 5, 8)[3], 255);

  // Recording at 32 px: a red dot around (25.6, 25.6) and a clear ring cutting the bars.
  auto recording = render_tray_mark(32, 1);
  EXPECT_EQ(pixel(recording, 32, 25, 25), (std::array<int, 4>{229, 72, 77, 255}));
  EXPECT_EQ(pixel(recording, 32, 21, 19)[3], 0);
  EXPECT_EQ(pixel(render_tray_mark(32, 0), 32, 21, 19)[3], 255);
  EXPECT_EQ(pixel(render_tray_mark(32, 3), 32, 25, 25), (std::array<int, 4>{245, 165, 36, 255}));
}

TEST(TrayMarkTest, IconSizeFollowsThePrimaryScale) {
  const std::pair<std::optional<double>, std::uint32_t> cases[] = {
      {1.0, 16}, {1.25, 20}, {1.5, 24}, {2.0, 32}, {5.0, 64}, {0.5, 16}, {std::nullopt, 16}};
  for (auto [scale, size] : cases) EXPECT_EQ(tray_icon_size(scale), size);
}

json::Value message(std::string_view state, std::string_view session = "s1") {
  return json::Value{{"state", state}, {"session_id", session}, {"audio_saved", true}};
}

TEST(TrayStatusTest, FollowsTheRulesInOrder) {
  using enum TrayStatus;
  auto delivered = [](const std::string& s) { return s == "done"; };
  struct Case {
    bool recording, pending;
    std::optional<json::Value> m, dismissed;
    TrayStatus want;
  };
  const Case cases[] = {
      {false, false, std::nullopt, std::nullopt, Starting},
      {true, false, std::nullopt, std::nullopt, Capturing},
      {false, false, message("idle"), std::nullopt, Ready},
      {false, true, message("error"), std::nullopt, Opening},
      {false, false, message("requesting"), std::nullopt, Opening},
      {false, false, message("transcribing", "done"), std::nullopt, Ready},
      {false, false, message("transcribing", "other"), std::nullopt, Working},
      {false, false, message("error"), json::Value("s1"), Ready},
      {false, false, message("error", "s2"), json::Value("s1"), Failed},
      {true, false, message("idle"), std::nullopt, Capturing},
      {false, false, json::Value{{"state", 3}}, std::nullopt, Ready},
      {false, true, json::Value{{"state", 3}}, std::nullopt, Opening},
      {false, false, message("saving"), std::nullopt, Working},
  };
  for (const auto& c : cases) {
    auto got = derive_tray_status({c.recording, c.pending, c.m, c.dismissed, delivered});
    EXPECT_EQ(got.status, c.want) << (c.m ? c.m->dump() : "none");
  }
  EXPECT_TRUE(derive_tray_status({false, false, message("error"), std::nullopt, delivered}).audio_saved);
}

const TrayRow* find_row(const std::vector<TrayRow>& rows, std::string_view label) {
  for (const auto& r : rows)
    if (r.label == label) return &r;
  return nullptr;
}

TEST(TrayRowsTest, BuildsTheStatusDictationAndLastDictationRows) {
  TrayModel m;
  m.status = TrayStatus::Capturing;
  m.recording_since_ms = 1234;
  m.busy = m.can_discard = m.session_known = true;
  m.recording_shortcut = "Ctrl+Shift+F9";
  m.microphones = {{"System default", std::nullopt, true}, {"USB", "usb", false}};
  auto rows = build_tray_rows(m);
  EXPECT_EQ(serialize_tray_row(rows[0])["since_ms"], 1234);
  EXPECT_EQ(rows[0].detail, "Default microphone");
  EXPECT_EQ(rows[1].label, "Stop and paste");
  EXPECT_TRUE(rows[1].keys);
  EXPECT_EQ(rows[2].id, "cancel");

  m.status = TrayStatus::Opening;
  EXPECT_TRUE(serialize_tray_row(build_tray_rows(m)[0])["since_ms"].is_null());
  m.status = TrayStatus::Ready;
  m.microphones.clear();
  EXPECT_EQ(build_tray_rows(m)[0].detail, "");

  // The preview: white space collapsed, 52 characters whole, 53 cut with an ellipsis.
  EXPECT_EQ(tray_preview("  two \n words "), "“two words”");
  EXPECT_EQ(tray_preview(std::string(52, 'a')), "“" + std::string(52, 'a') + "”");
  EXPECT_EQ(tray_preview(std::string(53, 'a')), "“" + std::string(52, 'a') + "…”");
  EXPECT_EQ(tray_preview(""), "“”");

  m.last_dictation = LastDictation{"j", "s", "same", "same", 5};
  rows = build_tray_rows(m);
  EXPECT_FALSE(find_row(rows, "Copy as spoken"));
  EXPECT_TRUE(find_row(rows, "Copy it again"));
  // A note is sent with exactly its kind, label and detail.
  auto note = serialize_tray_row(*find_row(rows, "“same”"));
  EXPECT_EQ(note.size(), 3u);
  EXPECT_EQ(note["kind"], "note");
}

TEST(TrayRowsTest, BuildsTheSubmenus) {
  TrayModel m;
  m.microphones = {{"System default", std::nullopt, false}, {"A", "a", true}, {"B", "b", false}};
  m.recorder_active = true;
  m.engines = {{"local:a", "A", "A", "", true, true}, {"openai:b", "B", "b", "Needs a key", false, false},
               {"local:c", "C", "C", "", false, true}};
  m.modes = {{"m1", "Plain", "", true, false}, {"m2", "Email", "", false, false}};
  auto rows = build_tray_rows(m);

  const auto* mic = find_row(rows, "Microphone");
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->detail, "In use");
  // One divider between the default and the devices, then the recording note.
  EXPECT_EQ(mic->rows[1].kind, TrayRowKind::Divider);
  EXPECT_EQ(mic->rows[3].kind, TrayRowKind::Check);
  EXPECT_FALSE(mic->rows[3].enabled);
  EXPECT_EQ(mic->rows[5].label, "Stop recording to change the microphone");
  EXPECT_EQ(mic->rows[0].id, "mic:");

  const auto* engine = find_row(rows, "Speech model");
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->detail, "A");
  std::vector<std::string> order;
  for (const auto& r : engine->rows) order.push_back(r.kind == TrayRowKind::Divider ? "-" : r.label);
  EXPECT_EQ(order, (std::vector<std::string>{"On this computer", "A", "C", "Cloud", "B", "-", "Speech engine settings…"}));

  const auto* mode = find_row(rows, "Mode");
  ASSERT_TRUE(mode);
  EXPECT_TRUE(mode->rows[0].enabled);
  EXPECT_FALSE(mode->rows[1].enabled);
  EXPECT_EQ(mode->rows[1].detail, "Needs a text model");

  m.modes.clear();
  rows = build_tray_rows(m);
  EXPECT_FALSE(find_row(rows, "Mode"));
  EXPECT_EQ(rows.back().id, "quit");
}

TEST(TrayMenuPlaceTest, OpensBesideTheClickInsideTheWorkArea) {
  const MenuAnchor anchor{1900, 1030, 1.0, 0, 0, 1920, 1040};
  auto corner = place_tray_menu(300, 400, anchor);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->x, 1600);
  EXPECT_EQ(corner->y, 630);
  auto fits = place_tray_menu(20, 10, anchor);  // exactly to the right edge: no flip
  EXPECT_EQ(fits->x, 1900);
  auto narrow = place_tray_menu(300, 100, MenuAnchor{50, 10, 1.0, 0, 0, 200, 1000});
  EXPECT_EQ(narrow->x, 0);
  auto scaled = place_tray_menu(300.4, 100, MenuAnchor{0, 0, 1.5, 0, 0, 3000, 2000});
  EXPECT_EQ(scaled->width, 451);
  for (auto [w, h] : {std::pair{0.0, 10.0}, {10.0, -1.0}, {INFINITY, 10.0}})
    EXPECT_EQ(place_tray_menu(w, h, anchor).error(), "Invalid menu size.");
}

struct TrayFixture : ShellFixture {
  TrayFixture() {
    window("tray-menu")->set_document_url("quorin://localhost/desktop-tray.html");
    window("main")->set_document_url("quorin://localhost/index.html");
  }
  std::vector<std::string> menus() {
    std::vector<std::string> out;
    for (const auto& e : window("tray-menu")->emitted())
      if (e.event == "quorin-tray-menu") out.push_back(e.payload);
    return out;
  }
};

template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(TrayMenuTest, ARightClickSendsTheMenuAndTheMeasuredSizeShowsIt) {
  TrayFixture f;
  EXPECT_EQ(f.call("tray-menu", "tray_menu_ready").value, "null");
  ASSERT_TRUE(install_tray(*f.shell));
  EXPECT_TRUE(f.desktop.sim_tray().installed());
  EXPECT_EQ(f.desktop.sim_tray().picture().size, 16u);
  EXPECT_EQ(f.call("tray-menu", "tray_menu_measured", R"({"width":300,"height":400})").value,
            "The tray menu has no anchor.");

  f.desktop.sim_tray().click({platform::TrayClick::Button::right, true, false, {1900, 1030}});
  ASSERT_TRUE(eventually([&] { return !f.menus().empty(); }));
  auto payload = json::Value::parse(f.menus().back());
  EXPECT_EQ(payload["rows"][0]["label"], "Getting ready");
  EXPECT_EQ(payload["max_width"], 1920);
  EXPECT_EQ(payload["platform"], "windows");
  EXPECT_EQ(json::Value::parse(f.call("tray-menu", "tray_menu_ready").value), payload);

  auto menu = f.window("tray-menu");
  EXPECT_FALSE(menu->visible());
  EXPECT_EQ(f.call("tray-menu", "tray_menu_measured", R"({"width":0,"height":400})").value, "Invalid menu size.");
  ASSERT_TRUE(f.call("tray-menu", "tray_menu_measured", R"({"width":300,"height":400})").ok);
  EXPECT_TRUE(menu->visible());
  EXPECT_EQ(menu->outer_position()->x, 1600);
  EXPECT_TRUE(f.call("tray-menu", "tray_menu_dismiss").ok);
  EXPECT_FALSE(menu->visible());
  // Measured again while closed: placed, not shown.
  ASSERT_TRUE(f.call("tray-menu", "tray_menu_measured", R"({"width":300,"height":400})").ok);
  EXPECT_FALSE(menu->visible());
}

TEST(TrayMenuTest, ALeftClickShowsTheMainWindow) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(*f.shell));
  f.window("main")->hide();
  f.desktop.sim_tray().click({platform::TrayClick::Button::left, true, false, {}});
  EXPECT_FALSE(f.window("main")->visible());
  f.desktop.sim_tray().click({platform::TrayClick::Button::left, false, false, {}});
  EXPECT_TRUE(f.window("main")->visible());
}

TEST(TrayMenuTest, CommandsHideTheMenuAndReportFailuresInMessageBoxes) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(*f.shell));
  auto menu = f.window("tray-menu");
  menu->show(true);
  EXPECT_EQ(f.call("main", "tray_menu_command", R"({"id":"open"})").value, "Untrusted document.");
  EXPECT_TRUE(menu->visible());

  for (const char* ignored : {"mode:", "toggle:colour", "model:whisper", "model:acme:x", "nothing"})
    EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", json::Value{{"id", ignored}}.dump()).ok);
  EXPECT_FALSE(menu->visible());
  EXPECT_TRUE(f.desktop.sim_dialogs().shown().empty());

  EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", R"({"id":"copy-raw"})").ok);
  // A provider outside the fixed list never names a key file.
  EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", R"({"id":"key-clear:../../x"})").ok);
  auto shown = f.desktop.sim_dialogs().shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Transcript",
                                                           "That transcript is no longer current. Copy it from history."}));
  EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{"API key", "Unknown provider."}));

  EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", R"({"id":"settings:keys"})").ok);
  bool sent = false;
  for (const auto& e : f.window("main")->emitted()) sent = sent || (e.event == "quorin-open-settings" && e.payload == "\"keys\"");
  EXPECT_TRUE(sent);
  EXPECT_TRUE(f.window("main")->visible());
}

TEST(TrayMenuTest, DictateStopsWhileThePageOpensTheMicrophoneAndStartsOtherwise) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(*f.shell));
  const std::string epoch = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  auto commands = [&] {
    std::vector<std::string> actions;
    for (const auto& e : f.window("main")->emitted())
      if (e.event == "quorin-command") actions.push_back(json::Value::parse(e.payload)["action"]);
    return actions;
  };
  f.shell->session.last_message =
      json::Value{{"state", "requesting"}, {"epoch", epoch}, {"session_id", "2b4e28ba-2fa1-41d2-883f-0016d3cca427"}};
  EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", R"({"id":"dictate"})").ok);
  f.shell->session.last_message = json::Value{{"state", "success"}, {"epoch", epoch}, {"session_id", nullptr}};
  EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", R"({"id":"dictate"})").ok);
  EXPECT_EQ(commands(), (std::vector<std::string>{"stop", "start"}));
}

TEST(TrayIconTest, RedrawsOnlyWhenMarkOrSizeChange) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(*f.shell));
  const int before = f.desktop.sim_tray().pictures_set();
  update_tray_icon(*f.shell, 0);
  EXPECT_EQ(f.desktop.sim_tray().pictures_set(), before);
  update_tray_icon(*f.shell, 1);
  update_tray_icon(*f.shell, 1);
  EXPECT_EQ(f.desktop.sim_tray().pictures_set(), before + 1);
  EXPECT_EQ(f.desktop.sim_tray().tooltip(), "Velloran Dictate — recording");
}

}  // namespace
}  // namespace quorin::desktop::testing
