// The local text models as the service offers them: the status report, the processor
// preference, the model actions of the routes, and requests through the text engine that run the
// stand-in worker, one at a time; then every path of the processor preference with the real
// workers, the Vulkan build on Mesa's software device, on a generated model.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "config_support.h"
#include "engine_support.h"
#include "jobs/service_context.h"
#include "local_text_support.h"
#include "service/service.h"
#include "service/writing_routes.h"
#include "text_engine_support.h"
#include "tiny_gguf.h"
#include "writing/local_text/state.h"

namespace quorin::api::testing {
namespace {

constexpr std::string_view kQwen = "qwen3-4b-instruct-2507-q4";
constexpr std::string_view kMistral = "mistral-7b-instruct-v0-3-q4";

struct ModelsReply {
  unsigned status;
  json::Value body;
};

class LocalTextModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "runtime" / "whisper");
    catalog = {model_of(std::string(kQwen), "qwen3-4b-instruct-q4.gguf", qwen_script.dump()),
               model_of(std::string(kMistral), "mistral-7b-instruct-v0.3-q4.gguf", "{}")};
    set_local_text_catalog(std::make_shared<const std::vector<ManagedModel>>(catalog));
  }

  ModelsReply call(http::verb method, std::string target, std::string body = {}, bool as_json = true) {
    Request req(method, std::move(target), std::move(body));
    if (as_json) req.headers.set(http::field::content_type, "application/json");
    auto r = router.handle(req);
    return {r.status, json::Value::parse(r.body.empty() ? "null" : r.body)};
  }
  json::Value status() { return call(http::verb::get, "/api/v1/modes/local-models").body["data"]; }
  json::Value weights(std::string_view id) {
    const auto report = status();
    for (const auto& m : report["models"])
      if (m["id"] == id) return m["weights"];
    return nullptr;
  }
  ModelsReply action(std::string_view id, std::string_view name) {
    return call(http::verb::post, "/api/v1/modes/local-models/" + std::string(id) + "/" + std::string(name));
  }
  ModelsReply prefer(std::string_view name) {
    return call(http::verb::post, "/api/v1/modes/local-models/execution",
                R"({"api_version":"1","data":")" + std::string(name) + R"("})");
  }
  std::filesystem::path text_models() const { return dir.path() / "Models" / "text"; }

  // Puts the weights in place and lets the verify action register them.
  void install(std::string_view id) {
    status();  // opens the store, which makes its folders
    for (const auto& m : catalog)
      if (m.id == id)
        quorin::testing::write_text(text_models() / m.file_name, id != kQwen            ? "{}"
                                                                 : qwen_weights.empty() ? qwen_script.dump()
                                                                                        : qwen_weights);
    ASSERT_EQ(action(id, "verify").status, 200u);
    ASSERT_TRUE(quorin::testing::eventually([&] { return weights(id)["state"] == "installed"; })) << weights(id);
  }

  ApiResult<std::string> ask(TextClient& engine, std::stop_token stop = {}) {
    return run_text_model(engine, {ProviderId::local, std::string(kQwen)}, "Fix it.", "hello there", false, stop);
  }

  quorin::testing::TempDir dir;
  ScopedConfig folders{Variables{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                                 {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                                 {"QUORIN_RUNTIME_DIR", (dir.path() / "runtime" / "whisper").string()}}};
  json::Value qwen_script = json::Value::object();
  std::string qwen_weights;  // when set, the first model's weights instead of the stand-in's script
  std::vector<ManagedModel> catalog;
  Router router = writing_routes();
};

TEST_F(LocalTextModelsTest, TheReportAndThePreferenceAsTheRoutesShowThem) {
  lay_out_text_runtime(dir.path() / "runtime" / "text", true, false);
  auto r = call(http::verb::get, "/api/v1/modes/local-models");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_TRUE(r.body["data"].dump().starts_with(
      R"({"cpu_available":true,"gpu_available":false,"last_execution":null,"models":)"));
  const auto& report = r.body["data"];
  EXPECT_EQ(report["requested"], "automatic");
  EXPECT_EQ(report["supported"], true);
  ASSERT_EQ(report["models"].size(), 2u);
  EXPECT_EQ(report["models"][0]["id"], kQwen);
  EXPECT_EQ(report["models"][1]["weights"], json::Value::parse(R"({"resumable_bytes":null,"state":"not_installed"})"));

  for (const auto& [body, as_json] :
       std::vector<std::pair<std::string, bool>>{{R"({"api_version":"1","data":"vulkan"})", true},
                                                 {R"({"api_version":"2","data":"gpu"})", true},
                                                 {R"({"api_version":"1"})", true},
                                                 {R"({"api_version":"1","data":"gpu"})", false}}) {
    auto refused = call(http::verb::post, "/api/v1/modes/local-models/execution", body, as_json);
    EXPECT_EQ(refused.status, 400u) << body;
    EXPECT_EQ(refused.body["error"]["message"], "Expected a version-one text execution preference.");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "State" / "text-models" / "execution.json"));
  auto chosen = prefer("gpu");
  ASSERT_EQ(chosen.status, 200u) << chosen.body;
  EXPECT_EQ(chosen.body["data"]["requested"], "gpu");
  EXPECT_EQ(quorin::testing::read_text(dir.path() / "State" / "text-models" / "execution.json"), R"("gpu")");
}

TEST_F(LocalTextModelsTest, TheBuildFoldersAreToldApartByTheirGpuLibrary) {
  const auto root = dir.path() / "layouts";
  lay_out_text_runtime(root / "both");
  lay_out_text_runtime(root / "cpu-with-library", true, false);
  quorin::testing::write_text(root / "cpu-with-library" / "cpu" / kVulkanBackend, "");
  lay_out_text_runtime(root / "vulkan-without-library", false, true);
  std::filesystem::remove(root / "vulkan-without-library" / "vulkan" / kVulkanBackend);
  struct Case {
    std::optional<std::filesystem::path> folder;
    bool cpu, gpu;
  } cases[] = {{root / "both", true, true},
               {root / "cpu-with-library", false, false},
               {root / "vulkan-without-library", false, false},
               {std::nullopt, false, false}};
  for (const auto& c : cases) {
    LocalTextState layout(c.folder, nullptr);
    EXPECT_EQ(local_text_runtime_dir(layout, false).has_value(), c.cpu) << c.folder.value_or("none");
    EXPECT_EQ(local_text_runtime_dir(layout, true).has_value(), c.gpu) << c.folder.value_or("none");
  }
}

// A path naming no model or no action is refused as such, before the store is opened: here its
// folder cannot be made.
TEST_F(LocalTextModelsTest, ABadModelPathIsRefusedAsTheCallersMistake) {
  quorin::testing::write_text(dir.path() / "State", "not a folder");
  struct Case {
    std::string_view id, action, message;
  } refused[] = {
      {"whatever", "download", "Unknown local text model."},
      {"..", "download", "Unknown local text model."},
      {"%2e%2e", "verify", "Unknown local text model."},
      {"Qwen3%204B%20Instruct%202507", "download", "Unknown local text model."},
      {"whatever", "Download", "Unknown local text model."},
      {kQwen, "Download", "Unknown text-model action."},
      {kQwen, "%2e%2e", "Unknown text-model action."},
  };
  for (const auto& c : refused) {
    auto r = action(c.id, c.action);
    EXPECT_EQ(r.status, 400u) << c.id << " " << c.action;
    EXPECT_EQ(r.body["error"]["message"], c.message) << c.id << " " << c.action;
    EXPECT_EQ(r.body["error"]["retryable"], false);
  }
  // A good path still meets the store's own failure.
  EXPECT_EQ(action(kQwen, "download").status, 503u);
}

TEST_F(LocalTextModelsTest, ModelActionsMoveTheInstallState) {
  EXPECT_EQ(action(kQwen, "cancel").status, 200u);
  auto missing = action(kQwen, "verify");
  ASSERT_EQ(missing.status, 200u);
  EXPECT_EQ(missing.body["data"]["models"][0]["weights"],
            json::Value::parse(R"({"error":"weights_file_missing","resumable_bytes":null,"state":"failed"})"));
  auto deleted = action(kMistral, "delete");
  ASSERT_EQ(deleted.status, 200u);
  EXPECT_EQ(deleted.body["data"]["models"][1]["weights"]["state"], "not_installed");

  // Weights already in the folder: download verifies them instead; once installed it does nothing.
  quorin::testing::write_text(text_models() / catalog[0].file_name, qwen_script.dump());
  auto started = action(kQwen, "download");
  ASSERT_EQ(started.status, 200u);
  EXPECT_NE(started.body["data"]["models"][0]["weights"]["state"], "downloading");
  ASSERT_TRUE(quorin::testing::eventually([&] { return weights(kQwen)["state"] == "installed"; }));
  EXPECT_EQ(weights(kQwen)["origin"], "import");
  const auto before = status();
  EXPECT_EQ(action(kQwen, "download").body["data"], before);

  // During a dictation only download and cancel are taken.
  auto speech = service_context();
  ASSERT_TRUE(speech) << speech.error().message;
  (*speech)->managed->recording_started();
  for (auto name : {"verify", "delete"}) {
    auto r = action(kQwen, name);
    EXPECT_EQ(r.status, 503u) << name;
    EXPECT_EQ(r.body["error"]["message"], "Finish recording before changing text model files.");
  }
  EXPECT_EQ(action(kQwen, "Download").status, 400u);
  EXPECT_EQ(action(kQwen, "cancel").status, 200u);
  EXPECT_EQ(action(kQwen, "download").status, 200u);
  (*speech)->managed->recording_ended();
  EXPECT_EQ(action(kQwen, "delete").status, 200u);
  EXPECT_EQ(weights(kQwen)["state"], "not_installed");
  EXPECT_FALSE(std::filesystem::exists(text_models() / catalog[0].file_name));
}

TEST_F(LocalTextModelsTest, ThePreferenceChoosesTheBuildAndAFailedGpuRunFallsBackToTheCpu) {
  // The stand-in reports no layer on the GPU, so a GPU run fails its processor check.
  qwen_script = {{"layers", 0}};
  catalog[0] = model_of(std::string(kQwen), "qwen3-4b-instruct-q4.gguf", qwen_script.dump());
  set_local_text_catalog(std::make_shared<const std::vector<ManagedModel>>(catalog));
  auto engine = fake_engine();
  auto unavailable = ask(*engine);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message, "Download and verify the local text model in Settings → Models.");
  install(kQwen);

  lay_out_text_runtime(dir.path() / "runtime" / "text", true, false);
  ASSERT_EQ(prefer("gpu").status, 200u);
  auto no_gpu = ask(*engine);
  ASSERT_FALSE(no_gpu);
  EXPECT_EQ(no_gpu.error().message, "The local text GPU runtime is not installed.");
  auto options = local_text_model_options(local_text_state().value().get());
  ASSERT_EQ(options.size(), 2u);
  EXPECT_TRUE(options[0].configured);
  EXPECT_FALSE(options[1].configured);
  EXPECT_EQ(options[0].execution_location, ExecutionLocation::self_hosted_server);

  std::filesystem::remove_all(dir.path() / "runtime" / "text");
  lay_out_text_runtime(dir.path() / "runtime" / "text");
  ASSERT_EQ(prefer("automatic").status, 200u);
  auto answered = ask(*engine);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(*answered, R"({"text":"hello there"})");
  EXPECT_EQ(status()["last_execution"],
            json::Value::parse(R"({"backend":"cpu","fallback":true,"model":")" + std::string(kQwen) + R"("})"));
  ASSERT_EQ(prefer("gpu").status, 200u);
  auto gpu_only = ask(*engine);
  ASSERT_FALSE(gpu_only);
  EXPECT_EQ(gpu_only.error().message, "The local text runtime did not use the requested processor.");
  EXPECT_EQ(status()["last_execution"]["fallback"], true);
}

// A local request waiting for its turn holds no work slot, so other work still gets one; a
// preference change is refused while a local request runs.
TEST_F(LocalTextModelsTest, AWaitingLocalRequestHoldsNoSlotAndARunningOneBlocksModelChanges) {
  qwen_script = {{"load_ms", 60000}};
  catalog[0] = model_of(std::string(kQwen), "qwen3-4b-instruct-q4.gguf", qwen_script.dump());
  set_local_text_catalog(std::make_shared<const std::vector<ManagedModel>>(catalog));
  lay_out_text_runtime(dir.path() / "runtime" / "text", true, false);
  install(kQwen);
  auto engine = fake_engine();  // two device slots
  std::stop_source stop;
  auto first = std::async(std::launch::async, [&] { return ask(*engine, stop.get_token()); });
  auto local = local_text_state().value();
  ASSERT_TRUE(quorin::testing::eventually([&] { return local->request_lock().busy(); }));
  auto second = std::async(std::launch::async, [&] { return ask(*engine, stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto cloud = run_text_model(*engine, {ProviderId::openai, "gpt-4.1-mini"}, "Fix it.", "hello", false);
  EXPECT_TRUE(cloud) << cloud.error().message;

  auto busy = prefer("cpu");
  EXPECT_EQ(busy.status, 409u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "State" / "text-models" / "execution.json"));

  stop.request_stop();
  for (auto* f : {&first, &second}) {
    auto result = f->get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::interrupted);
  }
  EXPECT_EQ(key_files(text_models()), 0);
}

// The real workers as the program ships them: the Vulkan build in "vulkan" and the CPU build in
// "cpu", run on a generated model with GGML_VK_VISIBLE_DEVICES naming the software device.
class LocalTextVulkanTest : public LocalTextModelsTest {
 protected:
  void SetUp() override {
    devices.emplace(Variables{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                              {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                              {"QUORIN_RUNTIME_DIR", (dir.path() / "runtime" / "whisper").string()},
                              {"GGML_VK_VISIBLE_DEVICES", visible_devices}});
    LocalTextModelsTest::SetUp();
    ASSERT_TRUE(quorin::text_worker::write_tiny_text_model(dir.path() / "tiny.gguf"));
    qwen_weights = quorin::testing::read_text(dir.path() / "tiny.gguf");
    catalog[0] = model_of(std::string(kQwen), "qwen3-4b-instruct-q4.gguf", qwen_weights);
    set_local_text_catalog(std::make_shared<const std::vector<ManagedModel>>(catalog));
    const std::filesystem::path built(TEXT_RUNTIME_DIR);
    std::filesystem::create_directories(runtime() / "cpu");
    std::filesystem::create_symlink(built / "cpu" / kTextWorkerProgram, runtime() / "cpu" / kTextWorkerProgram);
    // The Vulkan build with its standard error copied to a file, where the test reads its layers.
    std::filesystem::create_directories(runtime() / "vulkan");
    const auto vulkan = runtime() / "vulkan" / kTextWorkerProgram;
    quorin::testing::write_text(vulkan, "#!/bin/bash\nexec 2> >(exec tee -a '" + gpu_log().string() + "' >&2)\nexec '" +
                                            (built / "vulkan" / kTextWorkerProgram).string() + "' \"$@\"\n");
    std::filesystem::permissions(vulkan, std::filesystem::perms::owner_all);
    quorin::testing::write_text(runtime() / "vulkan" / kVulkanBackend, "");
    install(kQwen);
  }
  std::filesystem::path runtime() const { return dir.path() / "runtime" / "text"; }
  std::filesystem::path gpu_log() const { return dir.path() / "vulkan-worker.log"; }
  // The layers the Vulkan build's last report placed on the GPU, -1 without a report.
  int gpu_layers() const {
    int layers = -1;
    std::istringstream log(quorin::testing::read_text(gpu_log()));
    for (std::string line; std::getline(log, line);)
      if (auto n = offloaded_layers(line)) layers = *n;
    return layers;
  }
  json::Value ran(std::string_view backend, bool fallback) const {
    return {{"backend", backend}, {"fallback", fallback}, {"model", kQwen}};
  }
  // The generated model writes "ok" in every string the schema asks for.
  void answers(TextClient& engine, std::string_view backend, bool fallback) {
    auto answered = ask(engine);
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(*answered, R"({"text":"ok"})");
    EXPECT_EQ(status()["last_execution"], ran(backend, fallback));
  }
  std::string visible_devices = "0";  // GGML_VK_VISIBLE_DEVICES for the GPU runs
  std::optional<ScopedConfig> devices;
};

TEST_F(LocalTextVulkanTest, EachPreferenceRunsTheBuildItNames) {
  auto engine = fake_engine();
  EXPECT_EQ(status()["gpu_available"], true);
  EXPECT_EQ(status()["cpu_available"], true);
  answers(*engine, "vulkan", false);
  EXPECT_GT(gpu_layers(), 0) << quorin::testing::read_text(gpu_log());
  ASSERT_EQ(prefer("cpu").status, 200u);
  answers(*engine, "cpu", false);

  std::filesystem::remove_all(runtime() / "vulkan");
  EXPECT_EQ(status()["gpu_available"], false);
  ASSERT_EQ(prefer("gpu").status, 200u);
  auto no_gpu = ask(*engine);
  ASSERT_FALSE(no_gpu);
  EXPECT_EQ(no_gpu.error().message, "The local text GPU runtime is not installed.");
  EXPECT_EQ(status()["last_execution"], ran("cpu", false));
  ASSERT_EQ(prefer("automatic").status, 200u);
  answers(*engine, "cpu", true);
}

// Stands in the Vulkan build's place: starts the real Vulkan worker on a port of its own, passes
// the readiness probes through and kills the worker when the chat request comes.
constexpr std::string_view kDyingWorker = R"(#!/usr/bin/python3
import os, socket, subprocess, sys, threading
args = sys.argv[1:]
at = args.index('--port') + 1
listener = socket.create_server(('127.0.0.1', int(args[at])))
probe = socket.create_server(('127.0.0.1', 0))
args[at] = str(probe.getsockname()[1])
probe.close()
worker = subprocess.Popen([os.path.join(os.path.dirname(sys.argv[0]), 'worker')] + args)
def pump(src, dst, requests):
    try:
        while data := src.recv(65536):
            if requests and b'POST /v1/chat/completions' in data:
                worker.kill()
                os._exit(1)
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
while True:
    client, _ = listener.accept()
    try:
        inner = socket.create_connection(('127.0.0.1', int(args[at])))
    except OSError:
        client.close()
        continue
    threading.Thread(target=pump, args=(client, inner, True), daemon=True).start()
    threading.Thread(target=pump, args=(inner, client, False), daemon=True).start()
)";

// Under the automatic preference a GPU run that fails, at its start or in the middle of its
// request, is run again on the CPU build and recorded as a fallback.
TEST_F(LocalTextVulkanTest, AutomaticRunsOnTheCpuBuildWhenTheGpuWorkerDiesMidRequest) {
  auto engine = fake_engine();
  const auto vulkan = runtime() / "vulkan";
  std::filesystem::rename(vulkan / kTextWorkerProgram, vulkan / "worker");
  quorin::testing::write_text(vulkan / kTextWorkerProgram, std::string(kDyingWorker));
  std::filesystem::permissions(vulkan / kTextWorkerProgram, std::filesystem::perms::owner_all);
  answers(*engine, "cpu", true);
  ASSERT_EQ(prefer("gpu").status, 200u);
  auto died = ask(*engine);
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().message, "Local text inference failed. Your original transcript is retained.");
}

class LocalTextHiddenVulkanTest : public LocalTextVulkanTest {
 protected:
  LocalTextHiddenVulkanTest() { visible_devices = ""; }  // an empty list hides every device
};

TEST_F(LocalTextHiddenVulkanTest, AutomaticRunsOnTheCpuBuildWhenTheGpuStartFindsNoDevice) {
  auto engine = fake_engine();
  answers(*engine, "cpu", true);
  ASSERT_EQ(prefer("gpu").status, 200u);
  auto wrong = ask(*engine);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "The local text runtime did not use the requested processor.");
}

// A model without a published digest, as both built-in ones are, takes a GGUF file of its size
// that the worker's CPU build loads: the generated model padded with zeros is one; the same model
// cut short in its header and padded to the size, or a file that is no GGUF, is not.
class LocalTextImportTest : public LocalTextModelsTest {
 protected:
  static constexpr std::uint64_t kBytes = 8 << 20;
  void SetUp() override {
    LocalTextModelsTest::SetUp();
    catalog[0] = ManagedModel{
        std::string(kQwen), "Qwen", "qwen3-4b-instruct-q4.gguf", "", "", "", "Apache-2.0", "", "auto", kBytes};
    set_local_text_catalog(std::make_shared<const std::vector<ManagedModel>>(catalog));
    const std::filesystem::path built(TEXT_RUNTIME_DIR);
    std::filesystem::create_directories(dir.path() / "runtime" / "text" / "cpu");
    std::filesystem::create_symlink(built / "cpu" / kTextWorkerProgram,
                                    dir.path() / "runtime" / "text" / "cpu" / kTextWorkerProgram);
    ASSERT_TRUE(quorin::text_worker::write_tiny_text_model(padded, {.file_bytes = kBytes}));
  }
  ManagedRuntime& store() { return local_text_state().value()->store(); }
  // The generated model cut at `bytes`, then zeros up to the catalog's size.
  std::filesystem::path cut(std::uint64_t bytes) {
    auto path = dir.path() / "cut.gguf";
    quorin::testing::write_text(path, quorin::testing::read_text(padded).substr(0, bytes));
    std::filesystem::resize_file(path, kBytes);
    return path;
  }
  std::filesystem::path padded = dir.path() / "tiny.gguf";
};

TEST_F(LocalTextImportTest, APaddedModelIsImportedAndOneThatDoesNotLoadIsRefused) {
  auto no_gguf = dir.path() / "notes.gguf";
  quorin::testing::write_text(no_gguf, std::string(kBytes, 'x'));
  const std::pair<std::filesystem::path, const char*> refused[] = {
      {no_gguf, "The chosen file is not a GGUF model file. Nothing was imported; choose this model's GGUF file."},
      {cut(4096),
       "The local text engine could not load the chosen file. Nothing was imported; choose an intact copy of this "
       "model's GGUF file."},
  };
  for (const auto& [file, message] : refused) {
    auto result = store().import_model_weights(kQwen, file);
    ASSERT_FALSE(result) << file;
    EXPECT_EQ(result.error().message, message);
    EXPECT_TRUE(std::filesystem::is_empty(text_models())) << file;
  }

  ASSERT_TRUE(store().import_model_weights(kQwen, padded));
  EXPECT_EQ(weights(kQwen)["sha256"], sha256_file(padded).value().sha256);
  EXPECT_EQ(weights(kQwen)["origin"], "import");
  ASSERT_EQ(action(kQwen, "verify").status, 200u);
  ASSERT_TRUE(quorin::testing::eventually([&] { return weights(kQwen)["state"] == "installed"; })) << weights(kQwen);

  // A file put in place by hand is judged by the worker when it is verified.
  ASSERT_EQ(action(kQwen, "delete").status, 200u);
  std::filesystem::copy_file(cut(4096), text_models() / catalog[0].file_name);
  ASSERT_EQ(action(kQwen, "verify").status, 200u);
  ASSERT_TRUE(quorin::testing::eventually([&] { return weights(kQwen)["state"] == "failed"; }));
  EXPECT_EQ(weights(kQwen)["error"], "model_unloadable");
  EXPECT_TRUE(std::filesystem::is_empty(text_models()));
}

}  // namespace
}  // namespace quorin::api::testing
