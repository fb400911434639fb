// The managed engine behind the local client, with stand-in workers in a runtime folder that
// offers both engines (the stand-in plays the GPU engine when started without "--no-gpu"): the
// warm state of a recognition's latency record, and the moves of automatic execution from the
// GPU to the CPU after failed starts and failed recognitions.
#include <gtest/gtest.h>

#include "engine_support.h"
#include "latency/registry.h"
#include "local_support.h"

namespace quorin::api::testing {
namespace {

namespace fs = std::filesystem;

// Worker starts share the machine with the rest of the suite: wait for their state, however slow.
constexpr std::chrono::seconds kStartWait{90};
constexpr const char* kVulkanLine = "whisper_backend_init_gpu: using Vulkan0 backend";

// The stand-in as both engines: the runtime folder holds the GPU build, "cpu" the CPU build.
struct BothEngines : EngineFixture {
  fs::path runtime = dir.path() / "runtime";

  BothEngines() {
    fs::create_directories(runtime / "cpu");
    fs::path stand_in = fs::path(STAND_IN_RUNTIME_DIR) / "cpu" / kWorkerProgram;
    fs::copy_file(stand_in, runtime / kWorkerProgram);
    fs::copy_file(stand_in, runtime / "cpu" / kWorkerProgram);
    write_file(runtime / kVulkanBackend, "");
  }
  ManagedRuntimeConfig config(std::chrono::milliseconds start_limit) const {
    auto c = EngineFixture::config(true);
    c.runtime_dir = runtime;
    c.start_limit = start_limit;
    return c;
  }
  // Opens the engine with the model installed and selected; the supervisor starts it.
  std::shared_ptr<ManagedRuntime> start(const nlohmann::json& script,
                                        std::chrono::milliseconds start_limit = std::chrono::seconds(15)) {
    add_stand_in("whisper-tiny", script);
    auto engine = open(config(start_limit));
    if (!engine) return nullptr;
    install(*engine, "whisper-tiny");
    EXPECT_TRUE(engine->select_model("whisper-tiny"));
    return engine;
  }
};

std::optional<engine_state::Ready> ready_of(const ManagedRuntime& engine) {
  auto state = engine.status();
  if (auto* r = std::get_if<engine_state::Ready>(&state)) return *r;
  return std::nullopt;
}

RecordingAudioSource one_second(const fs::path& folder) {
  return saved_recording(folder, wav_file(16'000, 1, ramp(16'000)), "audio/wav");
}

TEST(LocalManagedGpu, FailedGpuStartsMoveAutomaticExecutionToTheCpuOnce) {
  struct Case {
    const char* name;
    nlohmann::json script;
    std::chrono::milliseconds start_limit;
    std::string failure;      // the failed state reached at last, empty when the CPU worker is ready
    std::string gpu_failure;  // the fallback reason, empty when there was no fallback
  };
  const Case cases[] = {
      {"no usable GPU",
       {{"gpu", {{"log", {"ggml_vulkan: Found 0 Vulkan devices"}}}}},
       std::chrono::seconds(30),
       "",
       "gpu_unavailable"},
      // Long enough for the CPU start that follows, on a busy machine too.
      {"the GPU engine never reports its port",
       {{"gpu", {{"announce_port", false}}}},
       std::chrono::seconds(15),
       "",
       "worker_start_timeout"},
      // Time-outs on the CPU after the fallback are ordinary failures: three, and no second fallback.
      {"both engines time out",
       {{"announce_port", false}},
       std::chrono::milliseconds(600),
       R"({"state":"failed","model":"whisper-tiny","error":"worker_start_timeout","restarts":3})",
       "worker_start_timeout"},
      // Other weights on the GPU are no GPU fault: no fallback, three failures.
      {"the GPU engine loads other weights",
       {{"gpu", {{"log_evidence", false}, {"log", {kVulkanLine}}}}},
       std::chrono::seconds(15),
       R"({"state":"failed","model":"whisper-tiny","error":"loaded_model_mismatch","restarts":3})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BothEngines f;
    auto engine = f.start(c.script, c.start_limit);
    ASSERT_TRUE(engine);
    if (c.failure.empty()) {
      ASSERT_TRUE(eventually([&] { return ready_of(*engine).has_value(); }, kStartWait))
          << EngineFixture::state_of(*engine);
      EXPECT_EQ(ready_of(*engine)->backend, "cpu");
      EXPECT_EQ(ready_of(*engine)->device, "CPU");
      EXPECT_EQ(ready_of(*engine)->restarts, 0u) << "the fallback starts the count afresh";
    } else {
      ASSERT_TRUE(eventually([&] { return EngineFixture::state_of(*engine) == c.failure; }, kStartWait))
          << EngineFixture::state_of(*engine);
    }
    auto execution = engine->resolve_execution();
    EXPECT_TRUE(execution.gpu_available && execution.cpu_available);
    EXPECT_EQ(execution.fallback_reason.value_or(""), c.gpu_failure);
    // Choosing the execution again gives the GPU another chance.
    if (!c.gpu_failure.empty()) {
      ASSERT_TRUE(engine->set_execution_preference(ExecutionPreference::automatic));
      EXPECT_FALSE(engine->resolve_execution().fallback_reason);
    }
  }
}

TEST(LocalManagedGpu, FailedRecognitionOnTheGpuMovesTheWorkerToTheCpu) {
  BothEngines f;
  // Recognitions fail on both engines; only the GPU worker carries the Vulkan evidence.
  auto engine = f.start({{"infer_status", 500}, {"gpu", {{"log", {kVulkanLine}}}}});
  ASSERT_TRUE(engine);
  ASSERT_TRUE(eventually([&] { return ready_of(*engine).has_value(); })) << EngineFixture::state_of(*engine);
  auto gpu = *ready_of(*engine);
  EXPECT_EQ(gpu.backend, "vulkan");
  EXPECT_EQ(gpu.device, "vulkan GPU");

  auto client = LocalClient::managed(engine);
  auto options = speech_options(ProviderId::local, "whisper-tiny");
  auto failed = client->transcribe(one_second(f.dir.path() / "a"), options, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::provider_failed);
  ASSERT_TRUE(eventually([&] {
    auto r = ready_of(*engine);
    return r && r->backend == "cpu";
  })) << EngineFixture::state_of(*engine);
  EXPECT_EQ(engine->resolve_execution().fallback_reason, "gpu_inference_failed");
  auto cpu = *ready_of(*engine);
  EXPECT_NE(cpu.pid, gpu.pid);

  // The same failure on the CPU worker changes nothing.
  auto generation = engine->generation();
  ASSERT_FALSE(client->transcribe(one_second(f.dir.path() / "b"), options, {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(engine->generation(), generation);
  ASSERT_TRUE(ready_of(*engine));
  EXPECT_EQ(ready_of(*engine)->pid, cpu.pid);
}

// The warm state of a recognition's latency record: "warm" only when the ready worker serves
// the model and answered a health check less than 30 s ago; never "cold".
TEST(LocalManagedLatency, WarmStateFollowsTheWorkersRecentHealth) {
  EngineFixture f;
  f.add_stand_in("whisper-tiny");
  auto engine = f.open(true);
  f.install(*engine, "whisper-tiny");
  ASSERT_TRUE(engine->select_model("whisper-tiny"));
  ASSERT_TRUE(eventually([&] { return ready_of(*engine).has_value(); })) << EngineFixture::state_of(*engine);
  auto latency = std::make_shared<LatencyRegistry>();
  auto client = LocalClient::managed(engine, Clock::system(), latency);
  auto options = speech_options(ProviderId::local, "whisper-tiny");

  auto warm_after_recognition = [&](const std::string& name) {
    auto audio = one_second(f.dir.path() / name);
    LatencyJob job{Uuid::generate_v4(), audio.metadata.id, std::nullopt, options.selection,
                   LatencyJob::Status::transcribing};
    latency->update_entry(job, f.dir.path() / "latency.json");
    EXPECT_TRUE(client->transcribe(audio, options, {}));
    std::optional<WarmState> warm;
    latency->pending_records().with([&](PendingLatencyTable& table) {
      if (auto it = table.find(audio.metadata.id); it != table.end()) warm = it->second.record.warm;
    });
    return warm;
  };
  EXPECT_EQ(warm_after_recognition("first"), WarmState::unknown) << "no health check yet";
  EXPECT_EQ(warm_after_recognition("second"), WarmState::warm) << "the first recognition checked its health";
  client->set_healthy(false);
  EXPECT_EQ(warm_after_recognition("third"), WarmState::unknown);
}

}  // namespace
}  // namespace quorin::api::testing
