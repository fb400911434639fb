// The service runtime: its configuration, its paths and service context,
// the opening with the live mode start of finished jobs, and the process-wide cells.
#include <gtest/gtest.h>

#include "config_support.h"
#include "jobs/routes.h"
#include "runtime_support.h"
#include "service/service.h"
#include "test_support.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api {
namespace {

using quorin::testing::TempDir;
using testing::RuntimeFixture;
namespace fs = std::filesystem;

TEST(RuntimeConfigTest, UploadLimit) {
  const std::string refusal = "QUORIN_MAX_UPLOAD_BYTES must be a positive integer.";
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {std::nullopt, 1073741824},
      {"+5", 5},
      {"18446744073709551615", 18446744073709551615ULL},
      {"\xff", 1073741824},  // not UTF-8 counts as absent
      {"18446744073709551616", std::nullopt},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::Variables variables;
    if (c.value) variables["QUORIN_MAX_UPLOAD_BYTES"] = *c.value;
    auto limit = runtime_upload_limit(testing::config_of(variables));
    if (c.limit) {
      EXPECT_EQ(limit.value_or(0), *c.limit) << c.value.value_or("(absent)");
    } else {
      ASSERT_FALSE(limit) << *c.value;
      EXPECT_EQ(limit.error(), ApiError::permanent(ErrorCode::invalid_request, refusal));
    }
  }
}

TEST(RuntimeConfigTest, PathsFromTheConfiguration) {
  auto resolve = [](const testing::Variables& variables) {
    return resolve_runtime_paths(testing::config_of(variables));
  };
  struct Case {
    const char* data;
    const char* state;
    const char* models;
  } layouts[] = {
      {"/x/Data", "/x/State", "/x/Models"},
      {"/x/data", "/x/data/state", "/x/data/models"},
      {"/x/Data2", "/x/Data2/state", "/x/Data2/models"},
      {"Data", "Data/state", "Data/models"},
  };
  for (const auto& c : layouts) {
    auto paths = resolve({{"QUORIN_DATA_DIR", c.data}}).value();
    EXPECT_EQ(paths.data_dir, c.data);
    EXPECT_EQ(paths.state_dir, c.state) << c.data;
    EXPECT_EQ(paths.models_dir, c.models) << c.data;
    EXPECT_FALSE(paths.runtime_dir);
    EXPECT_FALSE(paths.ffmpeg_path);
    EXPECT_TRUE(paths.self_hosted);
    EXPECT_FALSE(paths.engine_url_set);
  }
  // An engine URL counts as set even when empty; its reader judges it.
  EXPECT_TRUE(resolve({{"QUORIN_DATA_DIR", "/x/Data"}, {"QUORIN_LOCAL_STT_URL", ""}}).value().engine_url_set);

  {
    auto paths = resolve({{"XDG_DATA_HOME", "/home/u/.data"}}).value();
    EXPECT_EQ(paths.data_dir, "/home/u/.data/VarnexQuorin/Data");
    EXPECT_EQ(paths.state_dir, "/home/u/.data/VarnexQuorin/State");
  }
  EXPECT_EQ(resolve({{"HOME", "/home/u"}}).value().models_dir, "/home/u/.local/share/VarnexQuorin/Models");
  EXPECT_EQ(resolve({}).error(), data_dir_unset_error());

  testing::Variables set{{"QUORIN_DATA_DIR", "/x/Data"},
                         {"QUORIN_STATE_DIR", "rel/state"},
                         {"QUORIN_RUNTIME_DIR", "/missing/runtime"},
                         {"QUORIN_DESKTOP_IN_PROCESS", "1"}};
  {
    auto paths = resolve(set).value();
    EXPECT_EQ(paths.state_dir, "rel/state");  // used unchanged
    EXPECT_EQ(paths.runtime_dir, fs::path("/missing/runtime"));
    EXPECT_FALSE(paths.self_hosted);
    EXPECT_FALSE(paths.vulkan_devices);
  }
  // The Vulkan device choice is passed on as given; an empty one hides every device.
  for (const char* devices : {"0", ""}) {
    auto with = set;
    with["GGML_VK_VISIBLE_DEVICES"] = devices;
    EXPECT_EQ(resolve(with).value().vulkan_devices, devices);
  }
  for (auto [text, seconds] :
       {std::pair{"+30", 30}, {"0", 180}, {"18446744073709551616", 180}, {" 30", 180}, {"3O", 180}}) {
    auto with = set;
    with["QUORIN_LOCAL_STT_STARTUP_SECONDS"] = text;
    EXPECT_EQ(resolve(with).value().startup_timeout, std::chrono::seconds(seconds)) << text;
  }
  for (const char* text : {"true", "01", "1 "}) {
    auto with = set;
    with["QUORIN_DESKTOP_IN_PROCESS"] = text;
    EXPECT_TRUE(resolve(with).value().self_hosted) << text;
  }
}

TEST(RuntimeConfigTest, ModesFolderIsInTheStateFolder) {
  TempDir dir;
  testing::ScopedConfig config(testing::Variables{{"QUORIN_DATA_DIR", (dir.path() / "x" / "Data").string()}});
  EXPECT_EQ(runtime_setup_from_environment().value().modes_dir, dir.path() / "x" / "State" / "modes");
}

TEST(RuntimeOpeningTest, OnlyUnsettledSucceededJobsReachTheLiveModeStart) {
  RuntimeFixture f;
  using testing::make_job;
  auto plain = make_job(JobStatus::succeeded({testing::make_transcript(), CleanupResult::off()}));
  auto settled = make_job(JobStatus::succeeded({testing::make_transcript(), CleanupResult::off()}));
  auto canceled = make_job(JobStatus::succeeded({testing::make_transcript(), CleanupResult::off()}), 1'700'000'000'000,
                           testing::recovery_with(1, true));
  auto waiting_for_context = make_job(JobStatus::succeeded({testing::make_transcript(), CleanupResult::off()}));
  auto failed = make_job(JobStatus::failed(storage_error()));
  auto queued = make_job();
  for (const auto& job : {plain, settled, canceled, waiting_for_context, failed, queued})
    testing::write_job_file(f.data() / "jobs", job);
  f.mode_store->settled.insert(settled.id);
  f.mode_store->captured[waiting_for_context.request.recording_id] = CapturedMode{true, "super"};
  f.mode_store->fail_processing = true;  // only a warning: the runtime opens anyway

  f.open();
  std::vector<Uuid> processed;
  quorin::testing::eventually([&] {  // the context-pending one runs in the background
    processed = f.mode_store->processed_jobs();
    return processed.size() >= 2;
  });
  std::sort(processed.begin(), processed.end());
  std::vector<Uuid> expected{plain.id, waiting_for_context.id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(processed, expected);
  EXPECT_EQ(f.stored(plain.id).status.state, JobStatus::State::succeeded);
}

TEST(RuntimeOpeningTest, TheDataFolderIsHeldUntilTheRuntimeIsReleased) {
  RuntimeFixture f;
  f.open();
  auto second = JobRuntime::open(f.setup());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::storage_failed);
  f.runtime.reset();
  EXPECT_TRUE(JobRuntime::open(f.setup()));
}

TEST(RuntimeOpeningTest, TheBasicModeStoreSettlesJobsFromOneListing) {
  TempDir dir;
  auto modes = dir.path() / "modes";
  auto with_result = testing::make_job(JobStatus::succeeded({testing::make_transcript(), CleanupResult::off()}));
  auto captured = testing::make_job(JobStatus::succeeded({testing::make_transcript(), CleanupResult::off()}));
  auto nothing_captured = testing::make_job(JobStatus::succeeded({testing::make_transcript(), CleanupResult::off()}));
  fs::create_directories(modes / with_result.id.str());
  fs::create_directories(modes / "captures");
  testing::write_bytes(modes / "captures" / (captured.request.recording_id.str() + ".json"),
                       R"({"context_pending":false})");
  auto store = modes::open_mode_store(modes).value();
  EXPECT_TRUE(store->live_mode_settled(with_result));
  EXPECT_TRUE(store->live_mode_settled(nothing_captured));
  EXPECT_FALSE(store->live_mode_settled(captured));
  // A damaged snapshot (this one has no profile) is set aside and counts as none.
  EXPECT_EQ(store->read_captured_mode(captured.request.recording_id).value(), std::nullopt);
  EXPECT_TRUE(store->live_mode_settled(captured));
  EXPECT_EQ(testing::folder_names(modes / "captures").size(), 1u);
}

// The process-wide cells: a failed build is tried again by the next call.
TEST(SharedRuntimeTest, FailedCreationIsRetriedAndTheSecondCallGetsTheSameRuntime) {
  TempDir dir;
  const std::string data = (dir.path() / "Data").string();
  std::optional<testing::ScopedConfig> config;
  config.emplace(testing::Variables{});  // no data folder, no home
  EXPECT_EQ(service_context().error(), data_dir_unset_error());
  EXPECT_EQ(shared_runtime().error(), data_dir_unset_error());
  EXPECT_EQ(shared_runtime().error(), data_dir_unset_error());
  config.reset();
  config.emplace(testing::Variables{{"QUORIN_MAX_UPLOAD_BYTES", "0"}, {"QUORIN_DATA_DIR", data}});
  EXPECT_EQ(shared_runtime().error().message, "QUORIN_MAX_UPLOAD_BYTES must be a positive integer.");
  config.reset();
  config.emplace(testing::Variables{{"QUORIN_DATA_DIR", data}});
  auto context = service_context();
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ((*context)->paths.state_dir, dir.path() / "State");
  EXPECT_TRUE(fs::is_directory(dir.path() / "State"));
  auto first = shared_runtime();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(shared_runtime().value(), *first);
  EXPECT_EQ((*first)->modes_dir(), dir.path() / "State" / "modes");
  // History deletion waits on the service's engine and takes the service's preview gate.
  EXPECT_EQ((*first)->model_engine(), (*context)->managed);
  ASSERT_TRUE((*first)->local_speech());
  EXPECT_EQ(&(*first)->local_speech()->preview_gate, &live_preview_lock());
  EXPECT_EQ(service_context().value(), *context);
  (*first)->stop_worker();
}

TEST(ProviderReadinessTest, TheFirstReadyProviderOfAnIdCounts) {
  auto unready = std::make_shared<testing::ScriptedProvider>(ProviderId::openai);
  auto ready = std::make_shared<testing::ScriptedProvider>(ProviderId::openai);
  ready->ready = true;
  SpeechProviders providers{unready, ready};
  EXPECT_TRUE(has_verified_provider(providers, ProviderId::openai));
  EXPECT_FALSE(has_verified_provider(providers, ProviderId::gemini));
  EXPECT_EQ(find_provider(providers, ProviderId::openai), unready);  // the first of an id is found
  EXPECT_EQ(find_provider(providers, ProviderId::openrouter), nullptr);
}

}  // namespace
}  // namespace quorin::api
