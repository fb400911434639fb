// Other applications' sound lowered while dictating and given back after, with the recovery
// document that brings it back after a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/store.h"
#include "quorin/platform/sim/sim_audio_ducking.h"
#include "shell/session/ducking.h"
#include "storage/atomic_json.h"
#include "test_support.h"

namespace quorin::desktop::testing {
namespace {

using namespace std::chrono_literals;

using quorin::testing::eventually;

struct DuckingFixture {
  quorin::testing::TempDir tmp;
  platform::sim::SimAudioDucking audio;
  std::filesystem::path document = tmp.path() / "ducking-recovery.json";
  std::unique_ptr<DuckingWorker> start() { return std::make_unique<DuckingWorker>(&audio, document, 5ms); }
};

TEST(DuckingTest, LowersToAFifthAndGivesBackWhatNobodyChanged) {
  DuckingFixture f;
  f.audio.play("player", 0.5f);
  f.audio.play("changed", 1.0f);
  f.audio.play("silent", 0.0f);
  auto worker = f.start();
  worker->send(true);
  // The streams are lowered one after another: wait for the last one's record.
  json::Value doc;
  ASSERT_TRUE(eventually([&] {
    auto text = api::read_file(f.document);
    if (!text) return false;
    doc = json::Value::parse(*text, nullptr, false);
    return doc.is_object() && doc.contains("silent");
  }));
  EXPECT_EQ(f.audio.volume("changed"), 0.2f);
  EXPECT_EQ(doc["player"], json::Value::array({0.5f, 0.5f * kDuckFactor}));
  EXPECT_EQ(doc["silent"], json::Value::array({0.0f, 0.0f}));
  // A player that starts during the dictation is lowered too; the user raises another.
  f.audio.play("late", 0.8f);
  ASSERT_TRUE(eventually([&] { return f.audio.volume("late") == 0.8f * kDuckFactor; }));
  ASSERT_TRUE(f.audio.set_volume("changed", 0.3f));

  worker->send(false);
  EXPECT_EQ(f.audio.volume("player"), 0.5f);
  EXPECT_EQ(f.audio.volume("late"), 0.8f);
  EXPECT_EQ(f.audio.volume("changed"), 0.3f);
  EXPECT_EQ(f.audio.volume("silent"), 0.0f);
  EXPECT_FALSE(std::filesystem::exists(f.document));
}

TEST(DuckingTest, ANewRunRestoresWhatTheDocumentListsUnlessItWasChanged) {
  DuckingFixture f;
  f.audio.play("player", 0.1f);
  f.audio.play("changed", 0.7f);
  ASSERT_TRUE(storage::write_json_atomic(
      f.document, json::Value{{"player", {0.5, 0.1}}, {"changed", {1.0, 0.2}}, {"gone", {1.0, 0.2}}}));
  auto worker = f.start();
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(f.document); }));
  EXPECT_EQ(f.audio.volume("player"), 0.5f);
  EXPECT_EQ(f.audio.volume("changed"), 0.7f);
}

TEST(DuckingTest, AnUnreadableDocumentRestoresNothingAndIsReplacedByTheNextDuck) {
  DuckingFixture f;
  f.audio.play("player", 0.5f);
  std::ofstream(f.document) << "{not json";
  auto worker = f.start();
  worker->send(true);
  ASSERT_TRUE(eventually([&] { return f.audio.volume("player") == 0.5f * kDuckFactor; }));
  EXPECT_TRUE(json::parse_strict(*api::read_file(f.document)));
  worker.reset();  // ending gives the sound back
  EXPECT_EQ(f.audio.volume("player"), 0.5f);
  EXPECT_FALSE(std::filesystem::exists(f.document));
}

}  // namespace
}  // namespace quorin::desktop::testing
