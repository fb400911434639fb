// The tray: its drawn icon, the status rules, the menu rows, the menu window's placement and the
// menu page's commands on the simulated desktop.
#include <gtest/gtest.h>

#include <thread>

#include "fake_ports.h"
#include "jobs/service_context.h"
#include "providers/keys.h"
#include "service/service.h"
#include "setup/settings.h"
#include "shell/tray/engine_choices.h"
#include "shell/tray/last_dictation.h"
#include "shell/tray/tray_area.h"
#include "shell/tray/tray_mark.h"
#include "shell/tray/tray_rows.h"
#include "shell_fixture.h"
#include "startup/window_events.h"
#include "test_support.h"

namespace quorin::desktop::testing {
namespace {

const api::ApiError kUnreachable = api::ApiError::permanent(api::ErrorCode::storage_failed, "Unreachable.");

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
  const std::pair<std::optional<double>, std::uint32_t> cases[] = {{1.0, 16}, {1.25, 20}, {1.5, 24},         {2.0, 32},
                                                                   {5.0, 64}, {0.5, 16},  {std::nullopt, 16}};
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
  EXPECT_EQ(build_tray_rows(m)[0].label, "Ready to dictate");
  // A chosen model that cannot transcribe yet is not "ready", as the window says too.
  m.engines = {{"openai:b", "OpenAI · b", "b", "Needs a key", true, false}};
  EXPECT_EQ(build_tray_rows(m)[0].label, "Model not ready");
  EXPECT_EQ(build_tray_rows(m)[0].detail, "b · Needs a key");
  m.engines.clear();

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
  m.engines = {{"local:a", "A", "A", "", true, true},
               {"openai:b", "B", "b", "Needs a key", false, false},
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
  EXPECT_EQ(order,
            (std::vector<std::string>{"On this computer", "A", "C", "Cloud", "B", "-", "Speech engine settings…"}));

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
    // The service's settings in this test's folder, with the embedded model catalog.
    api::RuntimePaths paths;
    paths.data_dir = tmp.path() / "Data";
    paths.state_dir = tmp.path() / "State";
    paths.models_dir = tmp.path() / "Models";
    auto service = api::load_transcription_settings(
        paths, api::ProviderKeyStore{paths.state_dir / "credentials", platform::memory_secret_sealer()},
        api::service_model_catalog());
    if (service) settings = api::open_settings_context(*service);
    if (settings) shell->ports.settings = source_of<SettingsPort>(std::make_shared<const ServiceSettings>(settings));
    shell->ports.jobs = unreachable_source<JobsReader>(kUnreachable);
  }
  void command(const std::string& id) {
    EXPECT_TRUE(call("tray-menu", "tray_menu_command", json::Value{{"id", id}}.dump()).ok) << id;
  }
  std::shared_ptr<api::SettingsContext> settings;
  std::vector<std::string> menus() {
    std::vector<std::string> out;
    for (const auto& e : window("tray-menu")->emitted())
      if (e.event == "quorin-tray-menu") out.push_back(e.payload);
    return out;
  }
};

using quorin::testing::eventually;

TEST(TrayMenuTest, ARightClickSendsTheMenuAndTheMeasuredSizeShowsIt) {
  TrayFixture f;
  EXPECT_EQ(f.call("tray-menu", "tray_menu_ready").value, "null");
  ASSERT_TRUE(install_tray(f.shell->tray_context));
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

// The idle program holds no menu page: the first right click makes it, and its page, once loaded,
// asks for the rows it missed.
TEST(TrayMenuTest, TheFirstRightClickMakesTheMenuWhosePageAsksForTheRows) {
  TrayFixture f;
  // The desktop's loop, where the menu's window is made.
  struct Loop {
    platform::sim::SimDesktop& desktop;
    std::thread thread{[this] { (void)desktop.run([] { return std::expected<void, std::string>{}; }); }};
    ~Loop() {
      desktop.exit(0);
      thread.join();
    }
  } loop{f.desktop};
  ASSERT_TRUE(f.desktop.windows().destroy_window("tray-menu"));
  ASSERT_TRUE(eventually([&] { return !f.window("tray-menu"); }));
  ASSERT_TRUE(install_tray(f.shell->tray_context));
  f.window("main")->hide();
  f.desktop.sim_tray().click({platform::TrayClick::Button::right, true, false, {1900, 1030}});
  ASSERT_TRUE(eventually([&] { return f.window("tray-menu") != nullptr; }));
  auto menu = f.window("tray-menu");
  EXPECT_EQ(menu->spec().title, "Velloran Dictate menu");
  EXPECT_FALSE(menu->visible());
  EXPECT_FALSE(f.window("main")->visible());
  menu->set_document_url("quorin://localhost/desktop-tray.html");
  auto payload = json::Value::parse(f.call("tray-menu", "tray_menu_ready").value);
  EXPECT_EQ(payload["rows"][0]["label"], "Getting ready");
  ASSERT_TRUE(f.call("tray-menu", "tray_menu_measured", R"({"width":300,"height":400})").ok);
  EXPECT_TRUE(menu->visible());

  // The next opening reaches the same page.
  ASSERT_TRUE(f.call("tray-menu", "tray_menu_dismiss").ok);
  f.desktop.sim_tray().click({platform::TrayClick::Button::right, true, false, {1900, 1030}});
  ASSERT_TRUE(eventually([&] { return !f.menus().empty(); }));
  EXPECT_EQ(f.window("tray-menu"), menu);
}

TEST(TrayMenuTest, LateDismissalsOfAClosedMenuLeaveTheReopenedOneOpen) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(f.shell->tray_context));
  auto menu = f.window("tray-menu");
  auto open = [&] {
    const auto sent = f.menus().size();
    f.desktop.sim_tray().click({platform::TrayClick::Button::right, true, false, {1900, 1030}});
    ASSERT_TRUE(eventually([&] { return f.menus().size() > sent; }));
  };
  auto measured = [&] { ASSERT_TRUE(f.call("tray-menu", "tray_menu_measured", R"({"width":300,"height":400})").ok); };
  auto dismiss = [&] { ASSERT_TRUE(f.call("tray-menu", "tray_menu_dismiss").ok); };
  auto focus = [&](bool gained) {
    on_window_event(*f.shell, *menu, gained ? platform::WindowEvent::focus_gained : platform::WindowEvent::focus_lost);
  };

  open();
  measured();
  focus(true);
  dismiss();  // Escape
  EXPECT_FALSE(menu->visible());
  // Opened again before the closed menu's loss of focus and the page's blur have arrived.
  open();
  dismiss();
  focus(false);
  measured();
  EXPECT_TRUE(menu->visible());
  focus(false);  // still the old one: this menu has not had the focus yet
  EXPECT_TRUE(menu->visible());
  focus(true);
  focus(false);  // another application took it
  EXPECT_FALSE(menu->visible());

  // A shown menu is dismissed by its page whether or not it has the focus.
  open();
  measured();
  dismiss();
  EXPECT_FALSE(menu->visible());
  measured();  // a redraw after the close places the window without showing it
  EXPECT_FALSE(menu->visible());
}

TEST(TrayMenuTest, ALeftClickShowsTheMainWindow) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(f.shell->tray_context));
  f.window("main")->hide();
  f.desktop.sim_tray().click({platform::TrayClick::Button::left, true, false, {}});
  EXPECT_FALSE(f.window("main")->visible());
  f.desktop.sim_tray().click({platform::TrayClick::Button::left, false, false, {}});
  EXPECT_TRUE(f.window("main")->visible());
}

TEST(TrayMenuTest, CommandsHideTheMenuAndReportFailuresInMessageBoxes) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(f.shell->tray_context));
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
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{
                          "Transcript", "That transcript is no longer current. Copy it from history."}));
  EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{"API key", "Unknown provider."}));

  EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", R"({"id":"settings:keys"})").ok);
  bool sent = false;
  for (const auto& e : f.window("main")->emitted())
    sent = sent || (e.event == "quorin-open-settings" && e.payload == "\"keys\"");
  EXPECT_TRUE(sent);
  EXPECT_TRUE(f.window("main")->visible());
}

// The page's snapshot, set under the lock the tray's updater thread reads it with.
template <class Shell>
void set_snapshot(Shell& shell, json::Value snapshot) {
  std::lock_guard lock(shell.session.message_mutex);
  shell.session.last_message = std::move(snapshot);
}

TEST(TrayMenuTest, DictateStopsWhileThePageOpensTheMicrophoneAndStartsOtherwise) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(f.shell->tray_context));
  const std::string epoch = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  auto commands = [&] {
    std::vector<std::string> actions;
    for (const auto& e : f.window("main")->emitted())
      if (e.event == "quorin-command") actions.push_back(json::Value::parse(e.payload)["action"]);
    return actions;
  };
  set_snapshot(
      *f.shell,
      json::Value{{"state", "requesting"}, {"epoch", epoch}, {"session_id", "2b4e28ba-2fa1-41d2-883f-0016d3cca427"}});
  EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", R"({"id":"dictate"})").ok);
  set_snapshot(*f.shell, json::Value{{"state", "success"}, {"epoch", epoch}, {"session_id", nullptr}});
  EXPECT_TRUE(f.call("tray-menu", "tray_menu_command", R"({"id":"dictate"})").ok);
  EXPECT_EQ(commands(), (std::vector<std::string>{"stop", "start"}));
}

using api::InputLanguage;

TEST(TrayEngineChoicesTest, NamesLanguageLists) {
  using L = std::vector<InputLanguage>;
  const std::pair<L, const char*> cases[] = {
      {{}, ""},
      {{InputLanguage::he}, "Hebrew"},
      {{InputLanguage::en, InputLanguage::he}, "English and Hebrew"},
      {{InputLanguage::en, InputLanguage::he, InputLanguage::mixed}, "English, Hebrew and mixed speech"},
  };
  for (const auto& [languages, label] : cases) EXPECT_EQ(language_list_label(languages), label);
}

struct EngineCase {
  api::TranscriptionOptions options;
  SetupFacts setup;
  EngineCase() {
    options.selection = {api::ProviderId::local, "whisper-large-v3-turbo"};
    options.input_language = InputLanguage::he;
    setup.local = {{"whisper-large-v3-turbo", "Whisper large-v3-turbo", "installed", true},
                   {"whisper-base-en", "Whisper base.en", "installed", false, "q5_1"},
                   {"whisper-base", "Whisper base", "downloading", false},
                   {"whisper-medium", "Whisper medium", "not_installed", false}};
    setup.cloud = {{"openai", {"gpt-4o-transcribe"}, false, "protected_store"},
                   {"gemini", {"gemini-3.8-flash"}, false, "unreadable"},
                   {"grok", {"gpt-4o-transcribe"}, false, "environment"},
                   {"openrouter", {}, false, "environment"}};
  }
  EngineSection build() const { return build_engine_rows(options, setup, api::load_language_catalog()); }
};

const TrayChoice* choice(const std::vector<TrayChoice>& list, std::string_view id) {
  auto it = std::ranges::find(list, id, &TrayChoice::id);
  return it == list.end() ? nullptr : &*it;
}

TEST(TrayEngineChoicesTest, OffersThePresetsAndEnginesTheCurrentChoiceAllows) {
  EngineCase c;
  auto section = c.build();
  ASSERT_EQ(section.language_presets.size(), 3u);
  for (const auto& p : section.language_presets) {
    EXPECT_EQ(p.selected, p.id == "he") << p.id;
    EXPECT_TRUE(p.enabled) << p.id;
    EXPECT_EQ(p.short_label, p.label);
  }
  EXPECT_EQ(section.language_note, "whisper-large-v3-turbo transcribes English, Hebrew and mixed speech.");

  std::vector<std::string> ids;
  for (const auto& e : section.engines) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"local:whisper-large-v3-turbo", "local:whisper-base-en",
                                           "local:whisper-base", "local:whisper-medium", "openai:gpt-4o-transcribe",
                                           "gemini:gemini-3.8-flash", "grok:gpt-4o-transcribe"}));
  const struct {
    const char* id;
    const char* label;
    const char* detail;
    bool enabled;
  } engines[] = {
      {"local:whisper-large-v3-turbo", "Whisper large-v3-turbo · F16", "", true},
      {"local:whisper-base-en", "Whisper base.en · Q5_1", "English only", false},  // Hebrew is the input
      {"local:whisper-base", "Whisper base · F16", "Downloading", false},
      {"local:whisper-medium", "Whisper medium · F16", "Not downloaded", false},
      {"openai:gpt-4o-transcribe", "OpenAI · gpt-4o-transcribe", "", true},
      {"gemini:gemini-3.8-flash", "Gemini · gemini-3.8-flash", "Saved key locked", false},
  };
  for (const auto& e : engines) {
    const auto* found = choice(section.engines, e.id);
    ASSERT_TRUE(found) << e.id;
    EXPECT_EQ(found->label, e.label) << e.id;
    EXPECT_EQ(found->detail, e.detail) << e.id;
    EXPECT_EQ(found->enabled, e.enabled) << e.id;
    EXPECT_EQ(found->selected, std::string_view(e.id) == "local:whisper-large-v3-turbo") << e.id;
  }
  EXPECT_EQ(choice(section.engines, "openai:gpt-4o-transcribe")->short_label, "gpt-4o-transcribe");
  EXPECT_EQ(choice(section.engines, "local:whisper-base-en")->short_label, "Whisper base.en");

  // Every cloud provider of the report can have its key set, also one without speech models.
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& k : section.key_providers) keys.emplace_back(k.label, k.has_key);
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, bool>>{
                      {"OpenAI", true}, {"Gemini", false}, {"Grok", true}, {"OpenRouter", true}}));
}

TEST(TrayEngineChoicesTest, FollowsTheSavedChoice) {
  // A translating output matches no preset.
  EngineCase translating;
  translating.options.output_language = api::OutputLanguage::translate(api::TextLanguage::en);
  for (const auto& p : translating.build().language_presets) EXPECT_FALSE(p.selected) << p.id;

  // A selected model that is still downloading stays chosen, and cannot be chosen again.
  EngineCase downloading;
  downloading.options.selection.model = "whisper-base";
  downloading.setup.local[0].selected = false;
  downloading.setup.local[2].selected = true;
  const auto pending = downloading.build();
  const auto* base = choice(pending.engines, "local:whisper-base");
  EXPECT_TRUE(base->selected);
  EXPECT_FALSE(base->enabled);
  EXPECT_EQ(base->detail, "Downloading");

  // The same model id at two providers: only the selected provider's is chosen.
  EngineCase cloud;
  cloud.options.selection = {api::ProviderId::openai, "gpt-4o-transcribe"};
  cloud.setup.local[0].selected = false;
  cloud.setup.cloud[0].selected = true;
  auto section = cloud.build();
  EXPECT_TRUE(choice(section.engines, "openai:gpt-4o-transcribe")->selected);
  EXPECT_FALSE(choice(section.engines, "grok:gpt-4o-transcribe")->selected);

  // An English-only engine: Hebrew cannot be picked, and the note says why.
  EngineCase english;
  english.options.selection.model = "whisper-base-en";
  english.options.input_language = InputLanguage::en;
  section = english.build();
  EXPECT_FALSE(choice(section.language_presets, "he")->enabled);
  EXPECT_TRUE(choice(section.language_presets, "en")->enabled);
  EXPECT_EQ(section.language_note, "whisper-base-en transcribes English.");
}

TEST(TrayEngineChoicesTest, ReadsTheSetupReport) {
  auto facts = read_setup_facts(json::Value::parse(R"({
    "models":[{"id":"a","display_name":"A","weights":{"state":"verifying"},"selected":true,"metadata":{"precision":"q8_0"}},
              {"id":"b","display_name":"B","metadata":null},"stray"],
    "cloud":[{"provider":"openai","models":["m1",3,"m2"],"selected":false,"credential":"absent"}]})"));
  ASSERT_EQ(facts.local.size(), 2u);
  EXPECT_EQ(facts.local[0].install_state, "verifying");
  EXPECT_EQ(facts.local[0].precision, "q8_0");
  EXPECT_EQ(facts.local[1].precision, "f16");  // no metadata means full precision
  EXPECT_TRUE(facts.local[0].selected);
  ASSERT_EQ(facts.cloud.size(), 1u);
  EXPECT_EQ(facts.cloud[0].models, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(facts.cloud[0].credential, "absent");
  EXPECT_TRUE(read_setup_facts(json::Value()).local.empty());
}

TEST(TrayMenuTest, ASavedKeyIsConfirmedInThePanel) {
  TrayFixture f;
  api::set_service_secret_sealer(platform::memory_secret_sealer());
  ASSERT_TRUE(install_tray(f.shell->tray_context));
  auto notices = [&] {
    std::vector<json::Value> out;
    for (const auto& e : f.window("overlay")->emitted())
      if (e.event == "quorin-notice") out.push_back(json::Value::parse(e.payload));
    return out;
  };
  f.desktop.sim_dialogs().queue_secret_answer(std::nullopt);  // cancelled: nothing to confirm
  f.command("key-set:openai");
  f.desktop.sim_dialogs().queue_secret_answer(std::optional<std::string>("sk-test-key-1234"));
  f.command("key-set:openai");
  ASSERT_TRUE(eventually([&] { return !notices().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0]["text"], "API key saved");
  EXPECT_EQ(notices()[0]["detail"], "OpenAI key saved and protected by your keyring.");
  api::set_service_secret_sealer(nullptr);
}

TEST(TrayMenuTest, LanguageAndEngineChoicesAreSavedOrExplained) {
  TrayFixture f;
  ASSERT_TRUE(f.settings);
  ASSERT_TRUE(install_tray(f.shell->tray_context));
  // The menu offers what the service reports: the saved Hebrew preset and the default engine.
  f.desktop.sim_tray().click({platform::TrayClick::Button::right, true, false, {100, 100}});
  ASSERT_TRUE(eventually([&] { return !f.menus().empty(); }));
  auto rows = json::Value::parse(f.menus().back())["rows"];
  auto submenu = [&](std::string_view label) {
    for (const auto& r : rows)
      if (r.value("label", "") == label) return r;
    return json::Value();
  };
  EXPECT_EQ(submenu("Language")["detail"], "עברית · Hebrew");
  EXPECT_EQ(submenu("Speech model")["detail"], "Whisper large-v3-turbo");
  // Hebrew speech, an English interface: the menu reads left to right.
  EXPECT_EQ(json::Value::parse(f.menus().back())["direction"], "ltr");

  auto& dialogs = f.desktop.sim_dialogs();
  auto input = [&] { return f.settings->current().transcription.input_language; };
  f.command("lang:en");
  ASSERT_TRUE(eventually([&] { return input() == InputLanguage::en; }));
  EXPECT_TRUE(std::filesystem::exists(f.tmp.path() / "State" / "settings.json"));
  f.command("model:local:whisper-base-en");
  ASSERT_TRUE(eventually([&] { return f.settings->current().transcription.selection.model == "whisper-base-en"; }));

  using Shown = std::pair<std::string, std::string>;
  f.command("lang:he");  // the English-only engine refuses
  f.command("lang:fr");
  ASSERT_TRUE(eventually([&] { return dialogs.shown().size() == 2; }));
  auto shown = dialogs.shown();
  std::ranges::sort(shown);
  EXPECT_EQ(shown[0],
            (Shown{"Settings",
                   "The selected model does not support this input language. ivrit-turbo supports Hebrew only."}));
  EXPECT_EQ(shown[1], (Shown{"Settings", "Unknown language preset."}));
  EXPECT_EQ(input(), InputLanguage::en);

  TrayFixture unreachable;
  unreachable.shell->ports.settings = unreachable_source<SettingsPort>(kUnreachable);
  unreachable.command("model:openai:gpt-4o-transcribe");
  ASSERT_TRUE(eventually([&] { return !unreachable.desktop.sim_dialogs().shown().empty(); }));
  EXPECT_EQ(unreachable.desktop.sim_dialogs().shown()[0], (Shown{"Settings", "Model setup unavailable."}));
}

// The saved writing modes, with the one text model this machine can run.
TEST(TrayMenuTest, TheModeSubmenuListsTheSavedModesAndChoosesOne) {
  TrayFixture f;
  ServiceParts parts;
  parts.mode_store = [dir = f.tmp.path() / "State" / "modes"]() -> api::ApiResult<std::shared_ptr<api::ModeStore>> {
    return TRY(api::modes::open_mode_store(dir));
  };
  parts.configured_text_models = [] { return std::vector<std::string>{"openai:gpt-4.1-mini"}; };
  f.shell->ports.mode_settings = source_of<ModeSettingsPort>(service_roles_of(std::move(parts)));
  auto modes = *f.shell->ports.mode_settings();
  auto document = modes->mode_settings()->document;
  document["profiles"][1]["text_model"] = {{"provider", "openai"}, {"model", "gpt-4.1-mini"}};
  document["profiles"][1]["shortcut"] = "Ctrl+Alt+S";
  ASSERT_TRUE(modes->save_mode_settings(document));

  ASSERT_TRUE(install_tray(f.shell->tray_context));
  f.desktop.sim_tray().click({platform::TrayClick::Button::right, true, false, {100, 100}});
  ASSERT_TRUE(eventually([&] { return !f.menus().empty(); }));
  json::Value submenu;
  const auto payload = json::Value::parse(f.menus().back());
  for (const auto& r : payload["rows"])
    if (r.value("label", "") == "Mode") submenu = r;
  ASSERT_TRUE(submenu.is_object()) << f.menus().back();
  EXPECT_EQ(submenu["detail"], "Regular");
  struct Row {
    const char* id;
    bool checked, enabled;
    const char* detail;
  };
  const Row expected[] = {{"mode:regular", true, true, ""},
                          {"mode:super", false, true, "Ctrl+Alt+S"},
                          {"mode:command", false, false, "Needs a text model"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& row = submenu["rows"][i];
    EXPECT_EQ(row["id"], expected[i].id);
    EXPECT_EQ(row["checked"], expected[i].checked) << row;
    EXPECT_EQ(row["enabled"], expected[i].enabled) << row;
    EXPECT_EQ(row["detail"], expected[i].detail) << row;
  }

  auto changed = [&] {
    return std::ranges::count_if(f.window("main")->emitted(),
                                 [](const auto& e) { return e.event == "quorin-modes-changed"; });
  };
  f.command("mode:super");
  ASSERT_TRUE(eventually([&] { return changed() == 1; }));
  EXPECT_EQ(modes->mode_settings()->active, "super");
  const auto revision = modes->mode_settings()->revision;
  f.command("mode:super");  // already chosen: nothing written, the page still reloads its modes
  ASSERT_TRUE(eventually([&] { return changed() == 2; }));
  EXPECT_EQ(modes->mode_settings()->revision, revision);

  f.command("mode:nope");
  ASSERT_TRUE(eventually([&] { return !f.desktop.sim_dialogs().shown().empty(); }));
  EXPECT_EQ(
      f.desktop.sim_dialogs().shown()[0],
      (std::pair<std::string, std::string>{"Mode", "Choose an existing mode; at most 100 profiles are supported."}));
  EXPECT_EQ(modes->mode_settings()->active, "super");
  EXPECT_EQ(changed(), 2);
}

TEST(TrayLastDictationTest, TakesTheTranscriptAndItsVocabularyText) {
  auto job_with = [](std::string raw, api::JobStatus::State state = api::JobStatus::State::succeeded) {
    api::Job job;
    job.request.options.vocabulary.corrections = {{"quorum", "Quorin"}};
    api::TranscriptionResult result;
    result.transcript.raw_text = std::move(raw);
    job.status = api::JobStatus::succeeded(std::move(result));
    job.status.state = state;
    return job;
  };
  using Texts = std::pair<std::string, std::string>;
  EXPECT_EQ(last_dictation_from_job(job_with("  ask quorum today \n")),
            (Texts{"ask quorum today", "ask Quorin today"}));
  EXPECT_EQ(last_dictation_from_job(job_with("plain")), (Texts{"plain", "plain"}));
  EXPECT_FALSE(last_dictation_from_job(job_with(" \n\t ")));
  EXPECT_FALSE(last_dictation_from_job(job_with("", api::JobStatus::State::failed)));
}

// The newest succeeded job with a text, or the one the page reported; a writing mode's succeeded
// output stands for its text, and without the modes the transcript does.
TEST(TrayLastDictationTest, TheModeResultStandsForTheTranscriptOnceItSucceeded) {
  auto job_at = [](std::uint64_t created_at_ms, std::string raw) {
    api::Job job;
    job.id = Uuid::generate_v4();
    job.created_at_ms = created_at_ms;
    api::TranscriptionResult result;
    result.transcript.raw_text = std::move(raw);
    job.status = api::JobStatus::succeeded(std::move(result));
    return job;
  };
  auto live = [](api::LiveAttempt::State state, std::string text) {
    api::LiveAttempt attempt;
    attempt.state = state;
    attempt.text = std::move(text);
    return api::DeliveryState{true, attempt};
  };
  FakeJobs jobs;
  FakeDelivery modes;
  auto none = newest_dictation(jobs, &modes);
  ASSERT_TRUE(none);  // listed, and none found
  EXPECT_FALSE(*none);
  auto older = job_at(1, "first"), newer = job_at(2, "second"), blank = job_at(3, " ");
  for (const auto& job : {newer, blank, older}) jobs.put(job);
  modes.set_state(newer.id, live(api::LiveAttempt::State::succeeded, " Second, polished. "));
  modes.set_state(older.id, live(api::LiveAttempt::State::failed, "lost"));

  auto newest = newest_dictation(jobs, &modes);
  ASSERT_TRUE(newest && *newest);
  EXPECT_EQ((*newest)->job_id, newer.id.str());
  EXPECT_EQ((*newest)->raw_text, "second");
  EXPECT_EQ((*newest)->text, "Second, polished.");
  EXPECT_EQ((*newest_dictation(jobs, nullptr))->text, "second");
  auto reported = reported_dictation(jobs, &modes, older.id.str(), "s1");
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->text, "first");  // a failed mode leaves the transcript
  EXPECT_EQ(reported->session_id, "s1");
  EXPECT_FALSE(reported_dictation(jobs, &modes, blank.id.str(), "s1"));
  EXPECT_FALSE(reported_dictation(jobs, &modes, Uuid::generate_v4().str(), "s1"));
}

TEST(TrayMenuTest, WithoutTheJobStoreTheLastDictationStaysAsItWas) {
  TrayFixture f;
  TrayModel previous;
  previous.last_dictation = LastDictation{"j1", "s1", "raw", "text", 5};
  set_snapshot(*f.shell, json::Value{{"state", "success"}, {"job_id", "not-a-uuid"}, {"session_id", "s2"}});
  EXPECT_EQ(collect_tray_model(f.shell->tray_context, previous, true).last_dictation, previous.last_dictation);
  set_snapshot(
      *f.shell,
      json::Value{{"state", "success"}, {"job_id", "1b4e28ba-2fa1-41d2-883f-0016d3cca427"}, {"session_id", "s2"}});
  EXPECT_EQ(collect_tray_model(f.shell->tray_context, previous, true).last_dictation, previous.last_dictation);
  EXPECT_FALSE(collect_tray_model(f.shell->tray_context, TrayModel{}, true).last_dictation);
  EXPECT_FALSE(f.shell->tray.history_loaded.load());  // tried again by the next pass
}

TEST(TrayIconTest, RedrawsOnlyWhenMarkOrSizeChange) {
  TrayFixture f;
  ASSERT_TRUE(install_tray(f.shell->tray_context));
  const int before = f.desktop.sim_tray().pictures_set();
  update_tray_icon(f.shell->tray_context, 0);
  EXPECT_EQ(f.desktop.sim_tray().pictures_set(), before);
  update_tray_icon(f.shell->tray_context, 1);
  update_tray_icon(f.shell->tray_context, 1);
  EXPECT_EQ(f.desktop.sim_tray().pictures_set(), before + 1);
  EXPECT_EQ(f.desktop.sim_tray().tooltip(), "Velloran Dictate — recording");
}

}  // namespace
}  // namespace quorin::desktop::testing
