// The writing mode of each dictation: chosen at its start, frozen in a snapshot, its context
// completed in the background, and undone only as far as the start itself created it.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/store.h"
#include "shell_fixture.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/retention/retention.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using quorin::testing::eventually;

struct CaptureStartFixture : ShellFixture {
  fs::path modes() const { return tmp / "State" / "modes"; }
  fs::path snapshot(const Uuid& id) const { return modes() / "captures" / (id.str() + ".json"); }
  json::Value read_snapshot(const Uuid& id) const { return *api::read_store_json(snapshot(id)); }

  platform::sim::SimAnswer start(const Uuid& id) {
    return call("main", "capture_start", R"({"id":")" + id.str() + R"(","language":"en"})");
  }
  void stop() { ASSERT_TRUE(shell->recorder.stop()); }

  // A settings document with one profile per (id, kind, context policy) and the first active.
  void write_settings(std::vector<std::tuple<std::string, std::string, json::Value>> profiles) {
    auto settings = api::modes::to_value(api::modes::builtin_mode_profiles());
    auto base = settings["profiles"][0];
    settings["profiles"] = json::Value::array();
    for (auto& [id, kind, context] : profiles) {
      auto p = base;
      p["id"] = id;
      p["kind"] = kind;
      p["context"] = context;
      if (kind != "regular") p["instructions"] = "Rewrite the dictation.";
      settings["profiles"].push_back(p);
    }
    settings["active"] = std::get<0>(profiles.front());
    fs::create_directories(modes());
    ASSERT_TRUE(api::write_store_json(modes() / "settings.json", settings));
  }
};

TEST(CaptureStartTest, TheActiveBuiltInModeIsFrozenForEachDictation) {
  CaptureStartFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.start(id).ok);
  f.stop();
  auto stored = f.read_snapshot(id);
  EXPECT_EQ(stored["recording_id"], id.str());
  EXPECT_EQ(stored["profile"], api::modes::to_value(api::modes::builtin_mode_profiles())["profiles"][0]);
  EXPECT_EQ(stored["context_pending"], false);
  EXPECT_EQ(stored["context"], (json::Value{{"application", ""}, {"selected_text", ""}, {"clipboard", ""}}));
  EXPECT_FALSE(fs::exists(f.modes() / "settings.json"));  // the built-in modes are not written
}

TEST(CaptureStartTest, ThePendingModeChoiceIsUsedOnlyByItsOwnDictation) {
  CaptureStartFixture f;
  auto& pending = f.shell->session.pending_mode;
  // A refusal before the settings are read leaves the choice for a later start.
  auto id = Uuid::generate_v4();
  pending.set(std::pair{id.str(), std::string("super")});
  {
    auto permit = f.shell->maintenance.try_acquire();
    EXPECT_EQ(f.start(id).value, "History maintenance is in progress. Try recording again shortly.");
  }
  EXPECT_TRUE(pending.get());
  ASSERT_TRUE(f.start(id).ok);
  f.stop();
  EXPECT_EQ(f.read_snapshot(id)["profile"]["id"], "super");

  // A choice for another session is dropped and the active mode used.
  pending.set(std::pair{Uuid::generate_v4().str(), std::string("command")});
  auto other = Uuid::generate_v4();
  ASSERT_TRUE(f.start(other).ok);
  f.stop();
  EXPECT_EQ(f.read_snapshot(other)["profile"]["id"], "regular");
  EXPECT_FALSE(pending.get());

  // A chosen mode that no longer exists is refused and consumed.
  auto gone = Uuid::generate_v4();
  pending.set(std::pair{gone.str(), std::string("deleted")});
  EXPECT_EQ(f.start(gone).value, "Default mode unavailable.");
  EXPECT_FALSE(pending.get());
  EXPECT_FALSE(fs::exists(f.snapshot(gone)));
}

TEST(CaptureStartTest, OnlyModesThatUseContextWaitForItAndAFailedCaptureErasesIt) {
  CaptureStartFixture f;
  json::Value none = json::Value::object();
  json::Value clipboard{{"clipboard", true}};
  f.write_settings({{"regular-with-policy", "regular", clipboard},
                    {"command-without-policy", "command", none},
                    {"super-with-policy", "super", clipboard},
                    {"super-without-policy", "super", none}});
  struct Case {
    const char* profile;
    bool pending;
  };
  for (auto [profile, pending] : {Case{"regular-with-policy", false}, Case{"command-without-policy", true},
                                  Case{"super-with-policy", true}, Case{"super-without-policy", false}}) {
    SCOPED_TRACE(profile);
    auto id = Uuid::generate_v4();
    f.shell->session.pending_mode.set(std::pair{id.str(), std::string(profile)});
    ASSERT_TRUE(f.start(id).ok);
    f.stop();
    // This desktop has no context worker: a pending context ends erased, never left waiting.
    EXPECT_TRUE(eventually([&] { return f.read_snapshot(id)["context_pending"] == false; }));
    EXPECT_EQ(f.read_snapshot(id)["context_erased"], pending);
  }
}

TEST(CaptureStartTest, AFailedStartUndoesOnlyWhatItCreated) {
  CaptureStartFixture f;
  auto running = Uuid::generate_v4();
  ASSERT_TRUE(f.start(running).ok);
  // Another dictation while one runs: its new snapshot goes again.
  auto second = Uuid::generate_v4();
  EXPECT_EQ(f.start(second).value, "Recording is already active.");
  EXPECT_FALSE(fs::exists(f.snapshot(second)));
  // The same dictation again: the running capture keeps its snapshot.
  EXPECT_EQ(f.start(running).value, "Recording is already active.");
  EXPECT_TRUE(fs::exists(f.snapshot(running)));
  f.stop();

  // A snapshot that differs is refused before the recorder is asked.
  auto differing = Uuid::generate_v4();
  fs::create_directories(f.snapshot(differing).parent_path());
  auto stored = f.read_snapshot(running);
  stored["recording_id"] = differing.str();
  stored["context_erased"] = true;
  ASSERT_TRUE(api::write_store_json(f.snapshot(differing), stored));
  EXPECT_EQ(f.start(differing).value, "This recording already has a different mode snapshot.");
  EXPECT_FALSE(f.shell->recorder.status()->active);
}

TEST(CaptureStartTest, AStopWithoutTranscriptionErasesAContextStillAwaited) {
  CaptureStartFixture f;
  f.write_settings({{"super-with-policy", "super", {{"clipboard", true}}}});
  auto id = Uuid::generate_v4();
  // Saved by an earlier start of this dictation: this start creates nothing and captures nothing.
  auto store = *api::modes::open_mode_store(f.modes());
  auto settings = store->fetch_mode_settings().value();
  ASSERT_TRUE(api::modes::save_mode_snapshot(*store, settings.profiles[0], {}, id, true).value().created);
  ASSERT_TRUE(f.start(id).ok);
  EXPECT_EQ(f.read_snapshot(id)["context_pending"], true);
  ASSERT_TRUE(f.call("main", "capture_stop", R"({"transcribe":false})").ok);
  EXPECT_EQ(f.read_snapshot(id)["context_pending"], false);
  EXPECT_EQ(f.read_snapshot(id)["context_erased"], true);
}

TEST(CaptureStartTest, UnreadableSettingsRefuseAndDamagedOnesGiveWayToTheBuiltInModes) {
  CaptureStartFixture f;
  fs::create_directories(f.modes() / "settings.json");  // not a file: nothing can be read
  EXPECT_EQ(f.start(Uuid::generate_v4()).value, api::kStorageFailedMessage);
  fs::remove(f.modes() / "settings.json");
  std::ofstream(f.modes() / "settings.json") << R"({"revision":1,"active":"regular","profiles":[],"extra":1})";
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.start(id).ok);
  f.stop();
  EXPECT_EQ(f.read_snapshot(id)["profile"]["id"], "regular");
  EXPECT_FALSE(fs::exists(f.modes() / "settings.json"));
  int damaged = 0;
  for (const auto& entry : fs::directory_iterator(f.modes()))
    damaged += entry.path().filename().string().starts_with("settings.json.damaged-");
  EXPECT_EQ(damaged, 1);
  f.shell->probe = true;
  EXPECT_EQ(f.start(Uuid::generate_v4()).value, "Capture is disabled during a probe or shutdown.");
}

TEST(CapturedModeTest, ACompletedContextKeepsOnlyWhatTheModeAllows) {
  quorin::testing::TempDir tmp;
  auto store = *api::modes::open_mode_store(tmp / "modes");
  const auto builtin = api::modes::builtin_mode_profiles().profiles;
  auto super = builtin[1];
  super.context = {false, false, true};
  auto command = builtin[2];
  command.context = {true, true, false};
  const api::modes::ContextSnapshot given{"Editor", "  ", "copied"};
  struct Case {
    api::modes::ModeProfile profile;
    std::optional<api::modes::ContextSnapshot> kept;  // none: erased
  };
  std::vector<Case> cases{
      {super, api::modes::ContextSnapshot{"", "", "copied"}}, {command, std::nullopt},  // a blank selection
  };
  for (auto& [p, kept] : cases) {
    auto id = Uuid::generate_v4();
    ASSERT_TRUE(api::modes::save_mode_snapshot(*store, p, {}, id, true).value().created);
    EXPECT_FALSE(api::modes::save_mode_snapshot(*store, p, {}, id, true).value().created);  // equal: nothing written
    EXPECT_TRUE(*api::modes::write_captured_mode(*store, id, given));
    EXPECT_FALSE(*api::modes::write_captured_mode(*store, id, given));  // no longer pending
    auto stored = api::modes::read_captured_mode(*store, id).value().value();
    EXPECT_EQ(stored.context_erased, !kept);
    if (kept) {
      EXPECT_EQ(stored.context, *kept);
    }
    ASSERT_TRUE(api::modes::discard_captured_mode(*store, id));
    EXPECT_FALSE(fs::exists(tmp / "modes" / "captures" / (id.str() + ".json")));
  }
}

}  // namespace
}  // namespace quorin::desktop::testing
