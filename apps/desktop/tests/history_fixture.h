#pragma once
// A shell with its own service runtime over the same temporary root, and saved dictations in both.
#include <fstream>

#include "jobs/runtime.h"
#include "lib/store.h"
#include "service/service.h"
#include "shell/capture/capture_import.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {

// A shell with its own service runtime over the same temporary root.
struct HistoryFixture : ShellFixture {
  HistoryFixture() : runtime(open_runtime()), service(service_roles_of(runtime)) {
    shell->ports.jobs = source_of<JobsReader>(service);
    shell->ports.recordings = source_of<RecordingsPort>(service);
    shell->ports.mode_settings = source_of<ModeSettingsPort>(service);
    shell->ports.captured_modes = source_of<CapturedModesPort>(service);
  }

  std::shared_ptr<api::JobRuntime> open_runtime() {
    api::RuntimeSetup setup;
    setup.data_dir = data();
    setup.modes_dir = tmp / "State" / "modes";
    setup.open_mode_store = api::default_mode_store_opener();
    setup.start_worker = false;
    setup.latency = api::service_latency();  // the one the shell's latency marks use
    auto opened = api::JobRuntime::open(std::move(setup));
    EXPECT_TRUE(opened) << opened.error().message;
    return *opened;
  }

  std::filesystem::path data() const { return tmp / "Data"; }
  std::filesystem::path capture_dir(const Uuid& id) const { return data() / "native-recordings" / id.str(); }
  std::filesystem::path service_dir(const Uuid& id) const { return data() / "recordings" / id.str(); }
  std::filesystem::path captured_mode(const Uuid& id) const {
    return tmp / "State" / "modes" / "captures" / (id.str() + ".json");
  }

  // A finished capture of 0.1 s from the simulated microphone; imported into the service when asked.
  Uuid record(bool imported) {
    auto id = Uuid::generate_v4();
    EXPECT_TRUE(shell->recorder.start(id, "en"));
    auto before = shell->recorder.status()->level_sequence;
    desktop.sim_audio().feed_samples(std::vector<std::int16_t>(1600, 900));
    EXPECT_TRUE(quorin::testing::eventually([&] { return shell->recorder.status()->level_sequence > before; }));
    EXPECT_TRUE(shell->recorder.stop());
    if (imported) {
      EXPECT_TRUE(import_capture(shell->recorder, *service, *shell->ports.latency, id));
    }
    return id;
  }

  // A job of that recording in the given state, written as the job store writes it.
  Uuid job_of(const Uuid& recording, const char* state, std::uint64_t created_at_ms = 1700000000000,
              Uuid id = Uuid::generate_v4()) {
    static const json::Value failure =
        json::Value::parse(R"({"code":"provider_failed","message":"The provider failed.","retryable":false})");
    auto text = *api::read_file(QUORIN_SOURCE_DIR "/apps/api/tests/golden/jobs/queued.json");
    auto value = json::Value::parse(text);
    value["id"] = id.str();
    value["created_at_ms"] = created_at_ms;
    value["request"]["recording_id"] = recording.str();
    value["status"]["state"] = state;
    if (std::string_view(state) == "failed") value["status"]["error"] = failure;
    std::ofstream(data() / "jobs" / (id.str() + ".json")) << value.dump();
    return id;
  }

  void capture_mode_of(const Uuid& id) {
    std::filesystem::create_directories(captured_mode(id).parent_path());
    std::ofstream(captured_mode(id)) << R"({"context_pending":false})";
  }

  std::shared_ptr<api::JobRuntime> runtime;
  std::shared_ptr<const ServiceRoles> service;  // the shell's ports onto `runtime`
};

}  // namespace quorin::desktop::testing
