// Worker start, handshake, supervision, restart and stop of the managed engine, with the
// stand-in worker taking its behaviour from the model file.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "http_client.h"
#include "local_stt/client.h"
#include "local_stt/worker_log.h"
#include "service/service_router.h"

namespace quorin::api {
namespace {

using testing::EngineFixture;
using testing::eventually;

bool is_ready(const ManagedRuntime& e) { return std::holds_alternative<engine_state::Ready>(e.status()); }

// The ready state once the engine reaches it; a loaded machine can show a passing state first.
std::optional<engine_state::Ready> ready_state(const ManagedRuntime& e) {
  std::optional<engine_state::Ready> ready;
  EXPECT_TRUE(eventually([&] {
    auto state = e.status();
    if (auto* r = std::get_if<engine_state::Ready>(&state)) ready = *r;
    return std::holds_alternative<engine_state::Ready>(state);
  })) << EngineFixture::state_of(e);
  return ready;
}

TEST(EngineWorker, SelectedModelBecomesReadyAndAnswersOnlyWithItsCapability) {
  EngineFixture f;
  f.add_stand_in("m", {{"load_ms", 300}});
  auto engine = f.open(true);
  EXPECT_EQ(EngineFixture::state_of(*engine), R"({"state":"idle"})");
  ASSERT_TRUE(engine->select_model("m"));
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<engine_state::MissingWeights>(engine->status()); }));
  f.install(*engine, "m");
  ASSERT_TRUE(eventually([&] { return is_ready(*engine); })) << EngineFixture::state_of(*engine);
  auto ready = ready_state(*engine);
  ASSERT_TRUE(ready && ready->pid > 0);
  EXPECT_EQ(ready->device, "CPU");
  EXPECT_EQ(ready->backend, "cpu");
  auto endpoint = engine->ready_worker();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->capability.size(), 64u);
  EXPECT_NE(endpoint->capability, endpoint->instance_id);
  EXPECT_EQ(endpoint->weights_path, f.models_dir() / "m.bin");
  auto health = quorin::testing::http_call(endpoint->port, boost::beast::http::verb::get, "/health",
                                           {{"Authorization", "Bearer " + endpoint->capability}});
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.header("x-quorin-instance"), endpoint->instance_id);
  EXPECT_EQ(quorin::testing::http_call(endpoint->port, boost::beast::http::verb::get, "/health").status, 401u);
  auto evidence = engine->worker_evidence();
  EXPECT_EQ(evidence, (std::vector<std::string>{"expected_model_observed", "cpu_backend_observed"}));

  // Clearing the selection ends the worker and leaves the engine idle.
  ASSERT_TRUE(engine->select_model_guarded(std::nullopt));
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<engine_state::Idle>(engine->status()); }));
  EXPECT_FALSE(engine->ready_worker());
  EXPECT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(ready->pid), 0) != 0; }));
}

// The provider list's local entry follows the engine: ready, restarted after a crash, and
// given up after the third failure.
TEST(EngineWorker, KilledWorkerIsRestartedAndTheThirdFailureGivesUp) {
  EngineFixture f;
  f.add_stand_in("m");
  auto engine = f.open(true);
  f.install(*engine, "m");
  ServiceContext context{RuntimePaths{}, ProviderKeyStore{}, engine};
  auto client = LocalClient::managed(engine);
  client->start_health_monitor(std::chrono::milliseconds(50));
  SpeechProviders providers{local_speech_provider(client)};
  auto local_entry = [&] { return provider_status_list(providers, &context).at(0); };
  auto status_becomes = [&](const char* status) {
    return eventually([&] { return local_entry()["status"] == status; });
  };
  EXPECT_EQ(local_entry()["status"], "not_configured");

  ASSERT_TRUE(engine->select_model("m"));
  ASSERT_TRUE(eventually([&] { return is_ready(*engine); }));
  // Ready once a health check of the worker has passed.
  EXPECT_TRUE(status_becomes("available"));
  auto entry = local_entry();
  EXPECT_EQ(entry["models"], nlohmann::json::array({"m"}));
  EXPECT_EQ(entry["runtime"]["state"], "ready");

  auto first = ready_state(*engine);
  ASSERT_TRUE(first && first->pid > 0);
  ::kill(static_cast<pid_t>(first->pid), SIGKILL);
  ASSERT_TRUE(eventually([&] {
    auto state = engine->status();
    auto* r = std::get_if<engine_state::Ready>(&state);
    return r && r->pid != first->pid;
  }));
  EXPECT_EQ(ready_state(*engine).value_or(engine_state::Ready{}).restarts, 1u);
  EXPECT_TRUE(status_becomes("available"));

  for (int i = 0; i < 2; ++i) {
    auto ready = ready_state(*engine);
    ASSERT_TRUE(ready && ready->pid > 0);
    auto pid = ready->pid;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(eventually([&] {
      auto state = engine->status();
      auto* r = std::get_if<engine_state::Ready>(&state);
      return (r && r->pid != pid) || std::holds_alternative<engine_state::Failed>(state);
    }));
  }
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<engine_state::Failed>(engine->status()); }));
  EXPECT_EQ(EngineFixture::state_of(*engine), R"({"state":"failed","model":"m","error":"worker_exited","restarts":3})");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(std::holds_alternative<engine_state::Failed>(engine->status())) << "no fourth start";
  EXPECT_TRUE(status_becomes("not_ready"));
  entry = local_entry();
  EXPECT_EQ(entry["runtime"],
            nlohmann::json::parse(R"({"state":"failed","model":"m","error":"worker_exited","restarts":3})"));

  // A retry starts afresh.
  ASSERT_TRUE(engine->restart_runtime("m"));
  ASSERT_TRUE(eventually([&] { return is_ready(*engine); }));
  EXPECT_EQ(ready_state(*engine).value_or(engine_state::Ready{}).restarts, 0u);
}

TEST(EngineWorker, FailedStartsRecordTheirCause) {
  struct Case {
    nlohmann::json script;
    const char* code;
  };
  const Case cases[] = {
      {{{"omit_instance", true}}, "worker_identity_mismatch"},
      {{{"announce_port", false}}, "worker_start_timeout"},
      {{{"health", {{"status", "ready"}, {"quorin_protocol", 1}, {"warm", true}}}}, "worker_start_timeout"},
      {{{"health", {{"status", "ok"}, {"quorin_protocol", 1.0}, {"warm", true}}}}, "worker_start_timeout"},
      {{{"log_evidence", false}}, "cpu_backend_not_used"},
      {{{"log_evidence", false}, {"log", {"whisper_init_with_params_no_state: use gpu    = 0"}}},
       "loaded_model_mismatch"},
      {{{"log", {"whisper_backend_init_gpu: using Vulkan0 backend"}}}, "cpu_backend_not_used"},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    f.add_stand_in("m", c.script);
    auto config = f.config();
    // Only the cases that must time out get a short limit; a slow start under load never fails the others.
    if (std::string_view(c.code) == "worker_start_timeout") config.start_limit = std::chrono::milliseconds(1500);
    auto engine = f.open(config);
    f.install(*engine, "m");
    ASSERT_TRUE(engine->select_model("m"));
    engine->supervise_once();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<engine_state::Failed>(engine->status()); }))
        << c.script.dump();
    auto failed = std::get<engine_state::Failed>(engine->status());
    EXPECT_EQ(failed.error, c.code) << c.script.dump();
    EXPECT_EQ(failed.restarts, 1u);
    EXPECT_FALSE(engine->ready_worker());
  }
}

TEST(EngineWorker, WorkerThatExitsDuringStartIsReported) {
  EngineFixture f;
  f.add_stand_in("m", {{"exit_after_ms", 0}, {"load_ms", 0}, {"announce_port", false}});
  auto engine = f.open();
  f.install(*engine, "m");
  ASSERT_TRUE(engine->select_model("m"));
  engine->supervise_once();
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<engine_state::Failed>(engine->status()); }));
  EXPECT_EQ(std::get<engine_state::Failed>(engine->status()).error, "worker_exited_during_startup");
}

// A program that is a link, another user's, or that others may change is not started, and the
// failure says which.
TEST(EngineWorker, AnUntrustedProgramIsNotStartedAndTheFailureSaysWhy) {
  namespace fs = std::filesystem;
  const fs::path stand_in = fs::path(STAND_IN_RUNTIME_DIR) / "cpu" / "whisper-server";
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& folder, const fs::path& stand_in);
    const char* code;
  };
  const Case cases[] = {
      {"program writable by all",
       [](const fs::path& folder, const fs::path& from) {
         fs::copy_file(from, folder / "whisper-server");
         fs::permissions(folder / "whisper-server", fs::perms::all);
       },
       "worker_program_writable"},
      {"folder writable by its group",
       [](const fs::path& folder, const fs::path& from) {
         fs::copy_file(from, folder / "whisper-server");
         fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
       },
       "worker_program_writable"},
      {"program a link",
       [](const fs::path& folder, const fs::path& from) { fs::create_symlink(from, folder / "whisper-server"); },
       "worker_program_link"},
      {"program another user's",
       [](const fs::path& folder, const fs::path& from) {
         fs::copy_file(from, folder / "whisper-server");
         ASSERT_EQ(::chown((folder / "whisper-server").c_str(), 4242, 4242), 0);
       },
       "worker_program_foreign_owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.code) == "worker_program_foreign_owner" && ::geteuid() != 0) continue;  // needs chown
    EngineFixture f;
    f.add_stand_in("m");
    auto runtime = f.dir / "runtime";
    fs::create_directories(runtime / "cpu");
    fs::permissions(runtime / "cpu", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    c.arrange(runtime / "cpu", stand_in);
    auto config = f.config();
    config.runtime_dir = runtime;
    auto engine = f.open(config);
    f.install(*engine, "m");
    ASSERT_TRUE(engine->select_model("m"));
    engine->supervise_once();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<engine_state::Failed>(engine->status()); }));
    EXPECT_EQ(std::get<engine_state::Failed>(engine->status()).error, c.code);
  }
}

TEST(EngineWorker, SupervisorPassesFollowTheRules) {
  EngineFixture f;
  f.add_stand_in("m");
  auto engine = f.open();
  ASSERT_TRUE(engine->select_model("m"));
  engine->supervise_once();
  EXPECT_EQ(EngineFixture::state_of(*engine), R"({"state":"missing_weights","model":"m"})");
  // A stop that timed out left "stopping"; a pass that finds the worker gone makes the engine idle.
  engine->set_state(engine_state::Stopping{"m"});
  f.install(*engine, "m");
  engine->set_state(engine_state::Stopping{"m"});
  engine->supervise_once();
  EXPECT_EQ(EngineFixture::state_of(*engine), R"({"state":"idle"})");
  // While a recognition holds the model-change lock, passes are skipped.
  {
    auto inference = engine->model_change_read_guard();
    ASSERT_TRUE(inference);
    engine->supervise_once();
    EXPECT_EQ(EngineFixture::state_of(*engine), R"({"state":"idle"})");
  }
  engine->supervise_once();
  EXPECT_TRUE(std::holds_alternative<engine_state::Starting>(engine->status()));
  ASSERT_TRUE(eventually([&] { return is_ready(*engine); }));
  // Without a packaged runtime nothing starts.
  auto config = f.config();
  config.runtime_dir.reset();
  auto bare = ManagedRuntime::open(config, std::make_shared<const std::vector<ManagedModel>>(f.models));
  engine.reset();
  ASSERT_TRUE(bare);
  ASSERT_TRUE((*bare)->select_model("m"));
  (*bare)->supervise_once();
  EXPECT_EQ(EngineFixture::state_of(**bare), R"({"state":"missing_runtime","detail":"runtime_not_packaged"})");
}

TEST(EngineWorker, SelectionGenerationsAndGuards) {
  EngineFixture f;
  f.add_stand_in("m");
  f.add_stand_in("n");
  auto engine = f.open();
  auto g0 = engine->generation();
  ASSERT_TRUE(engine->select_model("m"));
  EXPECT_EQ(engine->generation(), g0 + 1);
  ASSERT_TRUE(engine->select_model("m"));
  EXPECT_EQ(engine->generation(), g0 + 1);
  EXPECT_EQ(engine->select_model("nope").error().message, "Unknown local model.");
  EXPECT_EQ(engine->select_model_guarded("nope").error().message, "Unknown local model.");
  EXPECT_TRUE(engine->acquire_model_change_guard()) << "the guard was given back";

  engine->recording_started();
  EXPECT_EQ(engine->acquire_model_change_guard().error().message,
            "Finish recording before changing, importing or deleting models.");
  EXPECT_TRUE(engine->model_change_read_guard());
  engine->recording_ended();
  {
    auto download = engine->model_change_read_guard();
    EXPECT_EQ(engine->acquire_model_change_guard().error(), model_change_busy_error());
    EXPECT_TRUE(engine->model_change_read_guard());
  }
  {
    auto verification = engine->acquire_model_change_guard();
    ASSERT_TRUE(verification);
    EXPECT_EQ(engine->model_change_read_guard().error(), model_change_busy_error());
  }
  EXPECT_TRUE(engine->guard_model_change());

  engine->record_worker_failure("m", "worker_exited", engine->generation());
  EXPECT_EQ(EngineFixture::state_of(*engine), R"({"state":"failed","model":"m","error":"worker_exited","restarts":1})");
  engine->record_worker_failure("m", "worker_exited", engine->generation() - 1);
  EXPECT_EQ(std::get<engine_state::Failed>(engine->status()).restarts, 1u) << "an older generation is ignored";
  auto g = engine->generation();
  ASSERT_TRUE(engine->restart_runtime("m"));
  EXPECT_EQ(EngineFixture::state_of(*engine), R"({"state":"idle"})");
  EXPECT_EQ(engine->generation(), g + 1);

  for (int i = 0; i < 65; ++i) engine->record_worker_evidence("e" + std::to_string(i));
  engine->record_worker_evidence("e64");
  auto evidence = engine->worker_evidence();
  EXPECT_EQ(evidence.size(), 64u);
  EXPECT_EQ(evidence.front(), "e1");
}

TEST(EngineWorkerLog, LinesAreRedactedAndMatched) {
  WorkerSecrets secrets{"cap", "inst"};
  EXPECT_EQ(clean_log_line("token cap and inst \t\r\n", secrets), "token [redacted] and [redacted]");
  EXPECT_EQ(clean_log_line("bad \xff byte", secrets), "bad \xEF\xBF\xBD byte");
  struct PortCase {
    const char* line;
    std::uint16_t port;
  };
  for (auto [line, port] : std::initializer_list<PortCase>{{"quorin: private listener 4000", 4000},
                                                           {"quorin: private listener +80", 80},
                                                           {"quorin: private listener 0", 0},
                                                           {"quorin: private listener -1", 0},
                                                           {"quorin: private listener 80x", 0},
                                                           {"quorin: private listener 65536", 0}})
    EXPECT_EQ(listener_port(line), port) << line;
  EvidenceFlags flags;
  observe_whisper_log_line(flags, "x: loading model from 'dir/m.bin'", "m.bin");
  EXPECT_FALSE(flags.expected_model_observed);
  observe_whisper_log_line(flags, "whisper_init_from_file_with_params_no_state: loading model from 'm.bin''", "m.bin");
  EXPECT_TRUE(flags.expected_model_observed);
  observe_whisper_log_line(flags, "ggml_vulkan: Found 0 Vulkan devices", "m.bin");
  EXPECT_TRUE(flags.gpu_unavailable);
}

}  // namespace
}  // namespace quorin::api
