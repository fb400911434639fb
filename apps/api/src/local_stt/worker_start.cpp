// The worker's start with its authenticated handshake and log evidence, failure booking with the
// GPU fallback, the supervisor's passes and the stop.
#include <quorin/platform/child_process.h>
#include <quorin/platform/file_io.h>
#include <quorin/platform/files.h>
#include <quorin/platform/threads.h>

#include "local_stt/managed.h"
#include "local_stt/protocol.h"
#include "local_stt/worker_log.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

int cpu_threads() {
  int n = platform::usable_processors();
  return n <= 0 ? 4 : std::min(n, 16);
}

// The program is looked up afresh at every start, so it is checked every time: a regular file
// (not a link) owned by us or by root and writable by nobody else, in a folder likewise. The
// failure says which of these it is not.
std::optional<const char*> program_refused(const fs::path& program) {
  auto refusal = platform::program_refusal(program);
  if (!refusal) return std::nullopt;
  switch (*refusal) {
    case platform::ProgramRefusal::link:
      return "worker_program_link";
    case platform::ProgramRefusal::foreign_owner:
      return "worker_program_foreign_owner";
    case platform::ProgramRefusal::writable_by_others:
      return "worker_program_writable";
    case platform::ProgramRefusal::not_a_file:
      break;
  }
  return "worker_start_failed";
}

// A refused program falls back to the CPU as a start that failed does.
bool is_fallback_code(std::string_view code) {
  for (std::string_view c : {"worker_exited", "gpu_unavailable", "worker_start_failed", "gpu_backend_not_used",
                             "worker_start_timeout", "worker_exited_during_startup", "worker_program_link",
                             "worker_program_foreign_owner", "worker_program_writable"})
    if (code == c) return true;
  return false;
}

// The folder of the worker's log is private and holds no earlier start's log.
bool clear_startup_log(const fs::path& worker_dir) {
  if (!platform::check_private_dir(worker_dir)) return false;
  std::error_code ec;
  fs::remove(worker_dir / "startup.log", ec);
  return !ec;
}

// The worker on the chosen engine: the model and its startup language, a private port, and the
// GPU or all usable processors.
platform::ChildCommand worker_command(const ChosenEngine& engine, const ManagedModel& model,
                                      const ManagedRuntimeConfig& config) {
  int threads = engine.gpu ? 1 : cpu_threads();
  platform::ChildCommand command;
  command.program = engine.folder / kWorkerProgram;
  command.args = {"-m", model.file_name,        "-l", model.startup_language, "--host", "127.0.0.1", "--port", "0",
                  "-t", std::to_string(threads)};
  if (!engine.gpu) command.args.push_back("--no-gpu");
  command.working_dir = config.models_dir;
  command.env = worker_environment(engine.gpu, config.vulkan_devices);
  return command;
}

enum class Handshake { retry, passed, impostor };

Handshake check_handshake(HttpClient& client, std::uint16_t port, const std::string& capability,
                          const std::string& instance, std::stop_token stop) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  request.headers.push_back({"Authorization", "Bearer " + capability});
  auto reply = client.send(
      request, [](unsigned) { return kHealthBodyLimit; }, stop);
  if (!reply) return Handshake::retry;
  auto echoed = reply->header("x-quorin-instance");
  if (!echoed || *echoed != instance) return Handshake::impostor;
  if (reply->body_over_limit || reply->body_failure) return Handshake::retry;
  if (reply->status < 200 || reply->status > 299) return Handshake::retry;
  // Only the object form passes: the managed worker always answers with it.
  auto health = read_engine_health(reply->body, /*allow_array=*/false);
  bool ok = health && health->status == "ok" && health->warm_on_protocol_1();
  return ok ? Handshake::passed : Handshake::retry;
}

// A worker whose log does not show the expected processor and weights is refused.
std::optional<const char*> backend_refused(const EvidenceFlags& seen, bool gpu) {
  if (!gpu && (seen.gpu_backend_observed || !seen.cpu_backend_observed)) return "cpu_backend_not_used";
  if (gpu && seen.gpu_unavailable) return "gpu_unavailable";
  if (gpu && !seen.gpu_backend_observed) return "gpu_backend_not_used";
  if (!seen.expected_model_observed) return "loaded_model_mismatch";
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> worker_environment(bool gpu,
                                                                    const std::optional<std::string>& vulkan_devices) {
  auto env = platform::restricted_child_environment();
  if (gpu && vulkan_devices) env.emplace_back("GGML_VK_VISIBLE_DEVICES", *vulkan_devices);
  return env;
}

void ManagedRuntime::run_worker(std::string model_id, std::uint64_t generation, std::stop_token shutdown) {
  while (!worker_lock_.try_lock_for(100ms))
    if (shutdown.stop_requested()) return;
  std::unique_lock worker_lock(worker_lock_, std::adopt_lock);

  if (!is_current_start(generation)) return;
  const auto* model = find_catalog_model(model_id);
  if (!model) return;
  auto engine = resolve_start_backend();
  if (!engine) return;
  auto fail = [&](const char* code) { record_worker_failure(model_id, code, generation); };

  auto weights = weights_path(*model);
  auto installed = installed_weights(model_id);
  if (!installed) return fail("weights_missing");
  if (regular_file_size(weights) != installed->bytes) return fail("weights_changed_since_verification");
  WorkerSecrets secrets{new_worker_secret(), new_worker_secret()};
  if (!clear_startup_log(config_.state_dir / "worker")) return fail("worker_diagnostic_storage_unavailable");
  auto command = worker_command(*engine, *model, config_);
  if (auto refused = program_refused(command.program)) return fail(*refused);

  {
    std::lock_guard lock(m_);
    evidence_.clear();
  }
  auto spawned = platform::ChildProcess::spawn(command);
  if (!spawned) return fail("worker_start_failed");
  platform::ChildProcess child = std::move(*spawned);
  if (!child.write_stdin_and_close(secrets.capability + "\n" + secrets.instance_id + "\n")) {
    child.terminate();
    child.wait_for(5s);
    return fail("worker_handshake_failed");
  }
  auto evidence = std::make_shared<WorkerEvidence>();
  spawn_task([this, reader = std::make_shared<platform::LineReader>(child.take_stderr()), evidence, secrets,
              file = model->file_name](std::stop_token) {
    read_worker_stderr(*reader, *evidence, file, secrets,
                       [this](const std::string& name) { record_worker_evidence(name); });
  });

  if (auto refused = await_worker_start(child, *evidence, secrets, engine->gpu, generation, shutdown)) {
    child.terminate();
    child.wait_for(5s);
    if (std::string_view(*refused) != "worker_start_canceled") fail(*refused);
    return;
  }

  if (child.exited()) return fail("worker_exited_during_startup");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(m_);
    if (generation != generation_) {
      child.terminate();
      child.wait_for(5s);
      return;
    }
    stop_signal_ = stop;
    identity_ = {secrets.capability, secrets.instance_id};
    state_ = engine_state::Ready{
        model_id,  engine->gpu ? "vulkan GPU" : "CPU",      engine->gpu ? "vulkan" : "cpu", clock_.now_ms(),
        restarts_, static_cast<std::uint32_t>(child.pid()), evidence->snapshot().port};
  }
  change_.notify_one();

  for (;;) {
    if (child.exited()) return fail("worker_exited");
    if (stop->load() || shutdown.stop_requested()) break;
    std::this_thread::sleep_for(50ms);
  }
  child.terminate();
  child.wait_for(5s);
  {
    std::lock_guard lock(m_);
    if (stop_signal_ == stop) stop_signal_.reset();
  }
  change_.notify_one();
}

std::optional<const char*> ManagedRuntime::await_worker_start(platform::ChildProcess& child,
                                                              const WorkerEvidence& evidence,
                                                              const WorkerSecrets& secrets, bool gpu,
                                                              std::uint64_t generation, std::stop_token shutdown) {
  auto deadline = clock_.monotonic() + config_.start_limit;
  for (;;) {
    if (!is_current_start(generation) || shutdown.stop_requested()) return "worker_start_canceled";
    if (child.exited()) return "worker_exited_during_startup";
    auto snapshot = evidence.snapshot();
    if (gpu && snapshot.gpu_unavailable) return "gpu_unavailable";
    if (clock_.monotonic() >= deadline) return "worker_start_timeout";
    if (!snapshot.port_reported) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    auto handshake = check_handshake(*loopback_, snapshot.port, secrets.capability, secrets.instance_id, shutdown);
    if (handshake == Handshake::impostor) return "worker_identity_mismatch";
    if (handshake == Handshake::retry) {
      std::this_thread::sleep_for(250ms);
      continue;
    }
    std::this_thread::sleep_for(200ms);  // lets the log reader catch up
    return backend_refused(evidence.snapshot(), gpu);
  }
}

void ManagedRuntime::record_worker_failure(const std::string& model, const std::string& code,
                                           std::uint64_t generation) {
  {
    std::lock_guard lock(m_);
    if (generation != generation_) return;
    identity_.reset();
    if (preference_ == ExecutionPreference::automatic && find_engine_locked(model, true) && !gpu_failure_ &&
        find_engine_locked(model, false) && is_fallback_code(code)) {
      gpu_failure_ = code;
      ++generation_;
      restarts_ = 0;
      state_ = engine_state::Idle{};
    } else {
      ++restarts_;
      state_ = engine_state::Failed{model, code, restarts_};
    }
  }
  change_.notify_one();
}

void ManagedRuntime::record_gpu_inference_failure() {
  {
    std::lock_guard lock(m_);
    const auto* ready = std::get_if<engine_state::Ready>(&state_);
    if (preference_ != ExecutionPreference::automatic || gpu_failure_ || !selected_ ||
        !find_engine_locked(*selected_, false) || !ready || ready->backend != "vulkan")
      return;
    gpu_failure_ = "gpu_inference_failed";
    ++generation_;
    restarts_ = 0;
  }
  change_.notify_one();
}

void ManagedRuntime::supervise(std::stop_token stop) {
  while (!stop.stop_requested()) {
    supervise_once();
    change_.wait(stop, config_.supervise_interval);
  }
}

void ManagedRuntime::supervise_once() {
  auto guard = model_change_.try_maintenance();
  if (!guard) return;
  std::optional<std::string> selected;
  RuntimeState state;
  std::uint64_t generation = 0;
  std::uint32_t restarts = 0;
  {
    std::lock_guard lock(m_);
    selected = selected_;
    state = state_;
    generation = generation_;
    restarts = restarts_;
  }
  if (!selected) {
    if (!std::holds_alternative<engine_state::Idle>(state)) {
      stop_worker();
      set_state(engine_state::Idle{});
    }
    return;
  }
  auto state_model = runtime_state_model(state);
  bool for_selected = state_model == selected;
  bool starting = std::holds_alternative<engine_state::Starting>(state);
  bool ready = std::holds_alternative<engine_state::Ready>(state);
  auto started_generation = [&] {
    std::lock_guard lock(m_);
    return started_generation_;
  };
  if (((starting || ready) && !for_selected) || (ready && started_generation() != generation)) stop_worker();

  if (auto problem = runtime_problem()) return set_state(engine_state::MissingRuntime{*problem});
  if (!installed_weights(*selected)) return set_state(engine_state::MissingWeights{*selected});
  if ((starting || ready) && for_selected && started_generation() == generation) return;
  if (auto* failed = std::get_if<engine_state::Failed>(&state); failed && for_selected && restarts > 2) return;
  if (std::holds_alternative<engine_state::Stopping>(state)) {
    // A stop that timed out left this state; once the worker task is gone, the engine is idle again.
    if (!worker_lock_.try_lock()) return;
    worker_lock_.unlock();
    return set_state(engine_state::Idle{});
  }
  std::uint64_t start_generation = 0;
  {
    std::lock_guard lock(m_);
    started_generation_ = start_generation = generation_;
    state_ = engine_state::Starting{*selected, clock_.now_ms()};
  }
  change_.notify_one();
  spawn_task([this, model = *selected, start_generation](std::stop_token shutdown) {
    run_worker(model, start_generation, shutdown);
  });
}

void ManagedRuntime::stop_worker() {
  std::optional<std::string> noted;
  std::shared_ptr<std::atomic<bool>> signal;
  {
    std::lock_guard lock(m_);
    if (std::holds_alternative<engine_state::Ready>(state_) || std::holds_alternative<engine_state::Starting>(state_))
      noted = runtime_state_model(state_);
    ++generation_;
    identity_.reset();
    signal = std::move(stop_signal_);
  }
  if (noted) set_state(engine_state::Stopping{*noted});
  if (signal) signal->store(true);
  if (!worker_lock_.try_lock_for(config_.stop_wait)) return;
  worker_lock_.unlock();
  bool changed = false;
  {
    std::lock_guard lock(m_);
    if (std::holds_alternative<engine_state::Starting>(state_) ||
        std::holds_alternative<engine_state::Stopping>(state_))
      set_state_locked(engine_state::Idle{}, changed);
  }
  if (changed) change_.notify_one();
}

}  // namespace quorin::api
