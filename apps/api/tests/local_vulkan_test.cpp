// The managed engine with the real workers, both built and laid out as the program ships them (the
// Vulkan build in the runtime folder, the CPU build in "cpu"), on a generated tiny model. The GPU
// runs on whatever Vulkan device the machine has; in CI that is Mesa's software device, which ggml
// takes only when it is named in GGML_VK_VISIBLE_DEVICES.
#include <gtest/gtest.h>
#include <signal.h>

#include "engine_support.h"
#include "local_support.h"
#include "tiny_model.h"

namespace quorin::api::testing {
namespace {

namespace fs = std::filesystem;

// Real starts and recognitions on a software device, beside the rest of the suite.
constexpr std::chrono::seconds kWait{120};

struct RealEngines : EngineFixture {
  // vulkan_devices: GGML_VK_VISIBLE_DEVICES for the GPU worker; "0" is the first device.
  std::shared_ptr<ManagedRuntime> start(std::optional<std::string> vulkan_devices = "0") {
    // One layer, not four: on a loaded machine the software device is slow over every layer's work.
    EXPECT_TRUE(worker::write_tiny_model(dir.path() / "tiny.bin", {.layers = 1}));
    std::ifstream in(dir.path() / "tiny.bin", std::ios::binary);
    contents["whisper-tiny"] = std::string(std::istreambuf_iterator<char>(in), {});
    models.push_back(model_of("whisper-tiny", "ggml-tiny.bin", contents["whisper-tiny"]));
    auto c = config(true);
    c.runtime_dir = fs::path(WHISPER_RUNTIME_DIR);
    c.start_limit = kWait;
    c.vulkan_devices = std::move(vulkan_devices);
    auto engine = open(c);
    if (!engine) return nullptr;
    install(*engine, "whisper-tiny");
    EXPECT_TRUE(engine->select_model("whisper-tiny"));
    return engine;
  }
  ApiResult<Transcript> recognise(LocalClient& client, const std::string& name) {
    return client.transcribe(saved_recording(dir.path() / name, worker::tone_wav(2.0, 8000, 0.05), "audio/wav"),
                             speech_options(ProviderId::local, "whisper-tiny"), {});
  }
};

std::optional<engine_state::Ready> ready_on(const ManagedRuntime& engine, std::string_view backend) {
  auto state = engine.status();
  auto* r = std::get_if<engine_state::Ready>(&state);
  if (r && r->backend == backend) return *r;
  return std::nullopt;
}

TEST(LocalVulkanEngine, StartsOnVulkanAndRecognisesAsTheCpuBuildDoes) {
  RealEngines f;
  auto engine = f.start();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(eventually([&] { return ready_on(*engine, "vulkan").has_value(); }, kWait))
      << EngineFixture::state_of(*engine);
  EXPECT_EQ(ready_on(*engine, "vulkan")->device, "vulkan GPU");
  auto evidence = engine->worker_evidence();
  EXPECT_NE(std::ranges::find(evidence, "gpu_backend_observed"), evidence.end());
  EXPECT_EQ(std::ranges::find(evidence, "cpu_backend_observed"), evidence.end());
  auto execution = engine->resolve_execution();
  EXPECT_TRUE(execution.gpu_available && execution.cpu_available);
  EXPECT_FALSE(execution.fallback_reason);

  // A software device on a busy machine can take minutes over its first recognition.
  auto client = LocalClient::managed(engine, Clock::system(), nullptr, {.timeout = std::chrono::seconds(600)});
  auto on_gpu = f.recognise(*client, "gpu");
  ASSERT_TRUE(on_gpu) << on_gpu.error().message;

  ASSERT_TRUE(engine->set_execution_preference(ExecutionPreference::cpu));
  ASSERT_TRUE(eventually([&] { return ready_on(*engine, "cpu").has_value(); }, kWait))
      << EngineFixture::state_of(*engine);
  client->forget_recent_recognitions();
  auto on_cpu = f.recognise(*client, "cpu");
  ASSERT_TRUE(on_cpu) << on_cpu.error().message;
  EXPECT_FALSE(on_cpu->raw_text.empty());
  EXPECT_EQ(on_gpu->raw_text, on_cpu->raw_text);
}

// Where no Vulkan device answers, the Vulkan worker says so and the engine moves to the CPU.
TEST(LocalVulkanEngine, WithoutAVulkanDeviceAutomaticExecutionRunsOnTheCpu) {
  RealEngines f;
  auto engine = f.start("");  // an empty list hides every device
  ASSERT_TRUE(engine);
  ASSERT_TRUE(eventually([&] { return ready_on(*engine, "cpu").has_value(); }, kWait))
      << EngineFixture::state_of(*engine);
  EXPECT_EQ(ready_on(*engine, "cpu")->restarts, 0u);
  EXPECT_EQ(engine->resolve_execution().fallback_reason, "gpu_unavailable");
}

TEST(LocalVulkanEngine, RecognitionThatFailsOnTheVulkanWorkerMovesTheEngineToTheCpu) {
  RealEngines f;
  auto engine = f.start();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(eventually([&] { return ready_on(*engine, "vulkan").has_value(); }, kWait))
      << EngineFixture::state_of(*engine);
  auto gpu = *ready_on(*engine, "vulkan");

  // The worker stops answering: the recognition runs out of time.
  {
    auto client = LocalClient::managed(engine, Clock::system(), nullptr, {.timeout = std::chrono::seconds(1)});
    ASSERT_EQ(::kill(static_cast<pid_t>(gpu.pid), SIGSTOP), 0);
    auto failed = f.recognise(*client, "gpu");
    ::kill(static_cast<pid_t>(gpu.pid), SIGCONT);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::provider_timeout);
  }

  ASSERT_TRUE(eventually([&] { return ready_on(*engine, "cpu").has_value(); }, kWait))
      << EngineFixture::state_of(*engine);
  EXPECT_EQ(engine->resolve_execution().fallback_reason, "gpu_inference_failed");
  EXPECT_NE(ready_on(*engine, "cpu")->pid, gpu.pid);
  auto on_cpu = f.recognise(*LocalClient::managed(engine), "cpu");
  EXPECT_TRUE(on_cpu) << "the saved recording is recognised on the CPU: " << on_cpu.error().message;
}

}  // namespace
}  // namespace quorin::api::testing
