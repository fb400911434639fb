// The engine's documents and reported states, the embedded catalog and the engine search.
#include <gtest/gtest.h>

#include <set>

#include "desktop_settings/catalog.h"
#include "engine_support.h"
#include "local_stt/records.h"

namespace quorin::api {
namespace {

using testing::write_file;

TEST(EngineRecords, RegistryIsReadLooselyAndWrittenInOrder) {
  auto read = read_registry(
      R"({"models":{"b":{"origin":"import","sha256":"bb","bytes":2,"file_name":"b.bin","verified_at_ms":5,"extra":1},)"
      R"("a":{"file_name":"a.bin","bytes":1,"sha256":"aa","verified_at_ms":4,"origin":"download"}},"version":7,"note":"x"} )");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->version, 7u);
  EXPECT_EQ(
      registry_json(*read),
      R"({"version":1,"models":{"a":{"file_name":"a.bin","bytes":1,"sha256":"aa","verified_at_ms":4,)"
      R"("origin":"download"},"b":{"file_name":"b.bin","bytes":2,"sha256":"bb","verified_at_ms":5,"origin":"import"}}})");
  for (const char* bad :
       {R"({"models":{}})", R"({"version":1,"models":{}} x)", R"({"version":1,"version":1,"models":{}})",
        R"({"version":-1,"models":{}})", R"({"version":1,"models":{"a":{"file_name":"a"}}})", "[]"})
    EXPECT_FALSE(read_registry(bad).has_value()) << bad;
}

TEST(EngineRecords, StatesAreWrittenWithTheirMembersInOrder) {
  EXPECT_EQ(runtime_state_json(engine_state::Ready{"m", "CPU", "cpu", 12, 2, 99, 4000}),
            R"({"state":"ready","model":"m","device":"CPU","backend":"cpu","started_at_ms":12,"restarts":2})");
  EXPECT_EQ(runtime_state_json(engine_state::Failed{"m", "worker_exited", 3}),
            R"({"state":"failed","model":"m","error":"worker_exited","restarts":3})");
  EXPECT_EQ(runtime_state_json(engine_state::Idle{}), R"({"state":"idle"})");
  EXPECT_EQ(install_state_json(install_state::NotInstalled{}), R"({"state":"not_installed","resumable_bytes":null})");
  EXPECT_EQ(install_state_json(install_state::Installed{5, "ab", 7, "import"}),
            R"({"state":"installed","bytes":5,"sha256":"ab","verified_at_ms":7,"origin":"import"})");
  EXPECT_EQ(install_state_json(install_state::Failed{"size_mismatch", 10}),
            R"({"state":"failed","error":"size_mismatch","resumable_bytes":10})");
}

TEST(EngineRecords, ExecutionPreferenceFile) {
  quorin::testing::TempDir dir;
  EXPECT_EQ(load_execution_preference(dir.path()).value(), ExecutionPreference::automatic);
  struct Case {
    const char* text;
    std::optional<ExecutionPreference> expected;
  };
  for (auto [text, expected] :
       std::initializer_list<Case>{{"\"gpu\"", ExecutionPreference::gpu},
                                   {" \"cpu\"\n", ExecutionPreference::cpu},
                                   {"{\"automatic\":null}", ExecutionPreference::automatic},
                                   {"\"GPU\"", std::nullopt},
                                   {"\"cpu\" x", std::nullopt},
                                   {"", std::nullopt},
                                   {"{\"api_version\":\"1\",\"data\":\"cpu\"}", std::nullopt}}) {
    write_file(dir / "execution.json", text);
    auto p = load_execution_preference(dir.path());
    // A damaged file is set aside and the engine runs as automatic.
    EXPECT_EQ(p.value(), expected.value_or(ExecutionPreference::automatic)) << text;
    EXPECT_EQ(std::filesystem::exists(dir / "execution.json"), expected.has_value()) << text;
  }
  std::size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    aside += e.path().filename().string().starts_with("execution.json.damaged-");
  EXPECT_GE(aside, 1u);
  ASSERT_TRUE(store_execution_preference(dir.path(), ExecutionPreference::cpu));
  EXPECT_EQ(load_execution_preference(dir.path()).value(), ExecutionPreference::cpu);
}

TEST(EngineRecords, SmokeTestReadsAnyOrderAndWritesDeclaredOrder) {
  auto t = read_smoke_test(json::Value::parse(
      R"({"receipt_sha256":"ab","reference_words":22,"word_errors":0,"elapsed_ms":5956,"backend":"vulkan","language":"en","sample":"s"})"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(smoke_test_value(*t).dump(),
            json::Value::parse(R"({"sample":"s","language":"en","backend":"vulkan","elapsed_ms":5956,"word_errors":0,)"
                               R"("reference_words":22,"receipt_sha256":"ab"})")
                .dump());
  EXPECT_FALSE(read_smoke_test(json::Value::parse(R"({"sample":"s","language":"fr","backend":"cpu","elapsed_ms":1,)"
                                                  R"("word_errors":0,"reference_words":1,"receipt_sha256":"a"})")));
}

TEST(EngineCatalog, EmbeddedCatalogHoldsEveryModelWithPinnedSources) {
  const auto& catalog = speech_catalog();
  ASSERT_EQ(catalog.size(), 37u);
  std::set<std::string> ids;
  int renamed = 0;
  for (const auto& m : catalog) {
    ids.insert(m.id);
    EXPECT_EQ(m.revision.size(), 40u) << m.id;
    EXPECT_EQ(m.sha256.size(), 64u) << m.id;
    EXPECT_EQ(m.source_url, "https://huggingface.co/" + m.source_name + "/resolve/" + m.revision + "/" +
                                m.source_url.substr(m.source_url.rfind('/') + 1));
    if (!m.source_url.ends_with("/" + m.file_name)) ++renamed;
    EXPECT_EQ(m.runtime, m.id == kParakeetModel ? "nemo_cpp" : "whisper_cpp");
    EXPECT_EQ(m.attribution.has_value(), m.id == kParakeetModel);
  }
  EXPECT_EQ(ids.size(), 37u);
  EXPECT_EQ(renamed, 3);  // the Hebrew fine-tunes and the distilled model are "ggml-model.bin" upstream
  EXPECT_EQ(catalog.front().id, "whisper-base-q5-1");
  EXPECT_EQ(speech_managed_catalog()->size(), 37u);
}

TEST(EngineCatalog, BuiltinDescriptionsAreTheThreeNamedModels) {
  for (const char* id : {"whisper-tiny", "ivrit-turbo", "whisper-large-v3-turbo"}) {
    const auto* b = find_builtin_model(id);
    ASSERT_NE(b, nullptr) << id;
    auto c = std::find_if(speech_catalog().begin(), speech_catalog().end(), [&](auto& m) { return m.id == id; });
    EXPECT_EQ(b->sha256, c->sha256);
    EXPECT_EQ(b->bytes, c->bytes);
  }
  EXPECT_EQ(find_builtin_model("whisper-base"), nullptr);
  EXPECT_EQ(find_builtin_model("ivrit-turbo")->startup_language, "he");
}

TEST(EngineSearch, CandidatesAndResolutionFollowTheRuntimeLayout) {
  EXPECT_EQ(engine_dir_candidates("/r", true), (std::vector<std::filesystem::path>{"/r/cpu", "/r"}));
  EXPECT_EQ(engine_dir_candidates("/r", false), (std::vector<std::filesystem::path>{"/r"}));

  testing::EngineFixture f;
  f.add_stand_in("m");
  f.models.push_back(testing::model_of(std::string(kParakeetModel), "p.gguf", "p"));
  auto runtime = f.dir / "runtime";
  std::filesystem::create_directories(runtime / "cpu");
  auto config = f.config();
  config.runtime_dir = runtime;
  auto engine = f.open(config);
  ASSERT_TRUE(engine->select_model("m"));
  auto status = [&] { return execution_status_value(engine->resolve_execution()).dump(); };

  EXPECT_EQ(engine->runtime_problem(), "compatible_runtime_missing");
  write_file(runtime / "cpu" / "whisper-server", "x");
  EXPECT_EQ(
      status(),
      R"({"cpu_available":true,"fallback_reason":"vulkan_runtime_missing","gpu_available":false,"requested":"automatic"})");
  EXPECT_EQ(engine->runtime_problem(), std::nullopt);
  ASSERT_TRUE(engine->set_execution_preference(ExecutionPreference::gpu));
  EXPECT_EQ(engine->runtime_problem(), "vulkan_backend_missing");
  // A Vulkan build in the runtime folder, the CPU build in "cpu": both engines.
  write_file(runtime / "whisper-server", "x");
  write_file(runtime / std::string(kVulkanBackend), "x");
  EXPECT_EQ(engine->resolve_start_backend()->gpu, true);
  ASSERT_TRUE(engine->set_execution_preference(ExecutionPreference::automatic));
  EXPECT_EQ(status(), R"({"cpu_available":true,"fallback_reason":null,"gpu_available":true,"requested":"automatic"})");
  // A "cpu" folder that also holds the Vulkan backend, even as a folder, is no CPU engine.
  std::filesystem::create_directories(runtime / "cpu" / std::string(kVulkanBackend));
  EXPECT_FALSE(engine->find_cpu_engine("m"));
  ASSERT_TRUE(engine->select_model(std::string(kParakeetModel)));
  EXPECT_EQ(status(),
            R"({"cpu_available":false,"fallback_reason":null,"gpu_available":false,"requested":"automatic"})");
  EXPECT_EQ(engine->runtime_problem(), "compatible_runtime_missing");
  ASSERT_TRUE(engine->select_model("m"));
  std::filesystem::remove(*config.converter);
  EXPECT_EQ(engine->runtime_problem(), "ffmpeg_missing");
  config.runtime_dir.reset();
}

}  // namespace
}  // namespace quorin::api
