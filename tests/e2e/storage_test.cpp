// Storage clearing in the real program: a month of saved dictations, a review of those before a
// date, the clearing, and exactly those gone from every store while the rest stay byte for byte.
#include <fstream>
#include <set>

#include "latency/registry.h"
#include "lib/clock.h"
#include "lib/json.h"
#include "lib/store.h"
#include "program.h"
#include "recordings/store.h"

namespace quorin::e2e {
namespace {

constexpr std::uint64_t kDayMs = 24 * 3600 * 1000;

struct Dictation {
  Uuid recording;
  Uuid job;
  std::uint64_t created_at_ms;
};

class StorageProgramTest : public PageScriptTest {
 protected:
  fs::path data() const { return root / "Data"; }

  // One dictation as the program leaves it: the shell's capture, the service's linked copy, a
  // finished job and a latency record.
  void seed(const Dictation& d, api::RecordingStore& store, const std::string& job_template) {
    auto capture = data() / "native-recordings" / d.recording.str();
    fs::create_directories(capture);
    std::string wav = "RIFF";
    std::string pcm(3200, '\x10');  // 0.1 s of 16 kHz mono
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) { wav.push_back(static_cast<char>(v)), wav.push_back(static_cast<char>(v >> 8)); };
    u32(36 + pcm.size());
    wav += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
    wav += "data";
    u32(pcm.size());
    wav += pcm;
    std::ofstream(capture / "audio.wav", std::ios::binary) << wav;
    quorin::json::Value record{{"id", d.recording.str()},     {"created_at_ms", d.created_at_ms},
                               {"input_language", "en"},      {"duration_ms", 100},
                               {"byte_length", wav.size()},   {"mime_type", "audio/wav"},
                               {"capture_state", "complete"}, {"chunk_count", 1},
                               {"sample_rate", 16000},        {"channels", 1}};
    std::ofstream(capture / "recording.json") << record.dump();

    api::RecordingMetadata metadata{d.recording,
                                    d.created_at_ms,
                                    "audio/wav",
                                    wav.size(),
                                    100,
                                    api::InputLanguage::en,
                                    api::CaptureState::complete};
    auto imported = api::import_native_recording(store, {metadata, capture / "audio.wav", std::nullopt});
    ASSERT_TRUE(imported) << imported.error().message;

    auto job = quorin::json::Value::parse(job_template);
    job["id"] = d.job.str();
    job["request"]["recording_id"] = d.recording.str();
    job["request"].erase("retry_of_job_id");
    job["created_at_ms"] = d.created_at_ms;
    job["updated_at_ms"] = d.created_at_ms + 400;
    std::ofstream(data() / "jobs" / (d.job.str() + ".json")) << job.dump();
  }

  // Every file under the data folder with its bytes.
  std::map<fs::path, std::string> files() const {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(data()))
      if (e.is_regular_file()) out[fs::relative(e.path(), data())] = api::read_file(e.path()).value_or("");
    return out;
  }
};

TEST_F(StorageProgramTest, AMonthOfDictationsReviewedBeforeADateIsClearedExactly) {
  fs::create_directories(data() / "jobs");
  fs::permissions(data(), fs::perms::owner_all);
  auto budget = api::StorageBudget::create(data(), api::Limits{});
  auto store = api::new_recording_store(data(), budget, 2, 1 << 30);
  ASSERT_TRUE(api::recover_recording_folders(store->recordings_root));
  auto job_template = api::read_file(QUORIN_E2E_DIR "/../../apps/api/tests/golden/jobs/succeeded.json").value();

  // 200 dictations spread over the last 30 days; the cutoff is 15 days ago.
  auto now = Clock::system().now_ms();
  auto cutoff = now - 15 * kDayMs;
  std::vector<Dictation> dictations;
  std::vector<api::LatencyRecord> latency;
  for (int i = 0; i < 200; ++i) {
    Dictation d{Uuid::generate_v4(), Uuid::generate_v4(), now - kDayMs / 2 - i * (30 * kDayMs / 200)};
    seed(d, *store, job_template);
    ASSERT_FALSE(HasFatalFailure());
    api::LatencyRecord row;
    row.recording_id = d.recording;
    row.attempt_id = d.job;
    row.model_sha256 = std::string(64, 'a');
    row.outcome = api::LatencyOutcome::succeeded;
    latency.push_back(row);
    dictations.push_back(d);
  }
  ASSERT_TRUE(api::LatencyRegistry().write_file(data() / "latency.json", latency));
  std::set<std::string> old_ids;
  for (const auto& d : dictations)
    if (d.created_at_ms < cutoff) old_ids.insert(d.recording.str());
  auto before = files();

  auto result = run_page_script(R"JS(
    result.before = await call('storage_status');
    const preview = await call('storage_preview', { beforeMs: )JS" +
                                std::to_string(cutoff) + R"JS(, history: true });
    result.preview = preview;
    if (preview.ok) result.cleared = await call('storage_clear', { previewId: preview.value.id });
    result.after = await call('storage_status');
  )JS");
  ASSERT_EQ(result["preview"]["ok"], true) << result.dump();
  EXPECT_EQ(result["preview"]["value"]["recordings"], old_ids.size());
  EXPECT_EQ(result["preview"]["value"]["jobs"], old_ids.size());
  ASSERT_EQ(result["cleared"]["ok"], true) << result.dump();
  std::set<std::string> cleared;
  for (const auto& id : result["cleared"]["value"]["recording_ids"]) cleared.insert(id.get<std::string>());
  EXPECT_EQ(cleared, old_ids);

  // The measurement sees the audio go: 200 captures and their linked copies before, fewer after.
  auto audio_before = result["before"]["value"]["audio_bytes"].get<std::uint64_t>();
  auto audio_after = result["after"]["value"]["audio_bytes"].get<std::uint64_t>();
  EXPECT_EQ(audio_after * 200, audio_before * (200 - old_ids.size())) << result.dump();
  EXPECT_LT(result["after"]["value"]["data_bytes"], result["before"]["value"]["data_bytes"]);

  // Exactly the old dictations are gone from every store; every file of the others is unchanged.
  for (const auto& d : dictations) {
    bool old = old_ids.contains(d.recording.str());
    EXPECT_EQ(fs::exists(data() / "recordings" / d.recording.str()), !old);
    EXPECT_EQ(fs::exists(data() / "native-recordings" / d.recording.str()), !old);
    EXPECT_EQ(fs::exists(data() / "jobs" / (d.job.str() + ".json")), !old);
  }
  std::set<std::string> latency_left;
  for (const auto& row : api::LatencyRegistry().read_records(data() / "latency.json"))
    latency_left.insert(row.recording_id.str());
  std::set<std::string> expected_left;
  for (const auto& d : dictations)
    if (!old_ids.contains(d.recording.str())) expected_left.insert(d.recording.str());
  EXPECT_EQ(latency_left, expected_left);
  auto after = files();
  for (const auto& d : dictations) {
    if (old_ids.contains(d.recording.str())) continue;
    for (const auto& [path, bytes] : before) {
      auto text = path.string();
      if (text.find(d.recording.str()) == std::string::npos && text.find(d.job.str()) == std::string::npos) continue;
      ASSERT_TRUE(after.contains(path)) << path;
      EXPECT_EQ(after.at(path), bytes) << path;
    }
  }
}

}  // namespace
}  // namespace quorin::e2e
