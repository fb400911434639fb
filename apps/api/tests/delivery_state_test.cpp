// What delivery reads of a job's writing mode and the receipt it records in the mode store.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cleanup/modes/store/mode_store.h"
#include "jobs/delivery_state.h"
#include "lib/store.h"
#include "test_support.h"

namespace quorin::api {
namespace {

using quorin::testing::TempDir;
namespace fs = std::filesystem;

using quorin::testing::read_text;

struct ModeFolder {
  TempDir tmp;
  std::shared_ptr<ModeStore> store = *modes::open_mode_store(tmp.path() / "modes");
  Job job = [] {
    Job j;
    j.id = *Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    j.request.recording_id = *Uuid::parse("00000000-0000-4000-8000-0000000000b2");
    return j;
  }();
  fs::path folder() const { return store->dir() / job.id.str(); }
  fs::path attempt() const { return folder() / (job.id.str() + ".json"); }
  void write_attempt(const std::string& record) {
    fs::create_directories(folder());
    std::ofstream(attempt()) << record;
  }
  void capture_mode() {
    fs::create_directories(store->dir() / "captures");
    std::ofstream(store->dir() / "captures" / (job.request.recording_id.str() + ".json"))
        << R"({"context_pending":false})";
  }
};

TEST(DeliveryStateTest, ReadsTheCapturedModeAndTheLiveAttempt) {
  ModeFolder f;
  auto state = load_delivery_state(*f.store, f.job);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->captured_mode);
  EXPECT_FALSE(state->live);

  f.capture_mode();
  f.write_attempt(R"({"id":"00000000-0000-4000-8000-0000000000a1","profile":{"kind":"command"},)"
                  R"("state":{"state":"succeeded","text":"Done."},"diagnostics":{"original_used":true,)"
                  R"("fallback_used":false,"selected_model":{"provider":"openai","model":"m"}}})");
  state = load_delivery_state(*f.store, f.job);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(state->captured_mode);
  ASSERT_TRUE(state->live);
  EXPECT_EQ(state->live->kind, "command");
  EXPECT_EQ(state->live->state, LiveAttempt::State::succeeded);
  EXPECT_EQ(state->live->text, "Done.");
  EXPECT_TRUE(state->live->original_used);

  f.write_attempt(R"({"id":"x","profile":{"kind":"odd"},"state":{"state":"pending"}})");
  EXPECT_EQ(
      load_delivery_state(*f.store, f.job).error().message,
      "Storage operation failed; check free space and data-directory permissions. Retained audio is not removed.");
}

TEST(DeliveryStateTest, ReceiptGoesIntoTheAttemptsDiagnosticsAndBesideIt) {
  ModeFolder f;
  FakeClock clock(1'234);
  // No live attempt: nothing is recorded.
  EXPECT_FALSE(store_delivery_receipt(*f.store, f.job.id, {true, false, "Notes", 5}, clock));
  EXPECT_FALSE(fs::exists(f.folder() / "delivery"));

  f.write_attempt(R"({"id":"00000000-0000-4000-8000-0000000000a1","job_id":"j","profile":{"kind":"super"},)"
                  R"("state":{"state":"succeeded","text":"Done."}})");
  ASSERT_TRUE(
      store_delivery_receipt(*f.store, f.job.id, {true, true, "  " + std::string(85, 'n'), std::nullopt}, clock));
  const std::string receipt =
      R"({"attempt_id":"00000000-0000-4000-8000-0000000000a1","original_used":false,"fallback_used":false,)"
      R"("selected_model":null,"copied":true,"pasted":true,"at_ms":1234,"stop_to_delivery_ms":null,"app":")" +
      std::string(78, 'n') + R"("})";
  EXPECT_EQ(read_text(f.folder() / "delivery"), receipt);
  auto record = read_text(f.attempt());
  // The record keeps its own members first, and gains diagnostics with every member.
  EXPECT_TRUE(record.starts_with(R"({"id":"00000000-0000-4000-8000-0000000000a1","job_id":"j",)")) << record;
  EXPECT_NE(record.find(R"("model_attempts":[],"delivery":)" + receipt + "}}"), std::string::npos) << record;

  // A blank name is left out.
  ASSERT_TRUE(store_delivery_receipt(*f.store, f.job.id, {true, false, " \t", 7}, clock));
  EXPECT_EQ(read_text(f.folder() / "delivery").find("\"app\""), std::string::npos);
  EXPECT_NE(read_text(f.folder() / "delivery").find(R"("stop_to_delivery_ms":7})"), std::string::npos);
}

}  // namespace
}  // namespace quorin::api
