#include "local_stt/records.h"

#include "lib/clock.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api {

namespace {

// An object whose members keep the order in which they are added.
using Ordered = nlohmann::ordered_json;

std::string ordered_dump(const Ordered& v) { return v.dump(); }

Ordered runtime_state_ordered(const RuntimeState& state) {
  Ordered o = Ordered::object();
  o["state"] = std::string(runtime_state_name(state));
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, engine_state::MissingRuntime>) {
          o["detail"] = s.detail;
        } else if constexpr (std::is_same_v<T, engine_state::MissingWeights> ||
                             std::is_same_v<T, engine_state::Stopping>) {
          o["model"] = s.model;
        } else if constexpr (std::is_same_v<T, engine_state::Starting>) {
          o["model"] = s.model;
          o["since_ms"] = s.since_ms;
        } else if constexpr (std::is_same_v<T, engine_state::Ready>) {
          o["model"] = s.model;
          o["device"] = s.device;
          o["backend"] = s.backend;
          o["started_at_ms"] = s.started_at_ms;
          o["restarts"] = s.restarts;
        } else if constexpr (std::is_same_v<T, engine_state::Failed>) {
          o["model"] = s.model;
          o["error"] = s.error;
          o["restarts"] = s.restarts;
        }
      },
      state);
  return o;
}

Ordered install_state_ordered(const InstallState& state) {
  Ordered o = Ordered::object();
  o["state"] = std::string(install_state_name(state));
  auto opt = [](const std::optional<std::uint64_t>& v) { return v ? Ordered(*v) : Ordered(nullptr); };
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, install_state::NotInstalled>) {
          o["resumable_bytes"] = opt(s.resumable_bytes);
        } else if constexpr (std::is_same_v<T, install_state::Downloading>) {
          o["downloaded_bytes"] = s.downloaded_bytes;
          o["total_bytes"] = s.total_bytes;
        } else if constexpr (std::is_same_v<T, install_state::Verifying>) {
          o["bytes"] = s.bytes;
        } else if constexpr (std::is_same_v<T, install_state::Installed>) {
          o["bytes"] = s.bytes;
          o["sha256"] = s.sha256;
          o["verified_at_ms"] = s.verified_at_ms;
          o["origin"] = s.origin;
        } else {
          o["error"] = s.error;
          o["resumable_bytes"] = opt(s.resumable_bytes);
        }
      },
      state);
  return o;
}

}  // namespace

ApiError model_storage_error() {
  return ApiError::transient(ErrorCode::storage_failed, std::string(kModelStorageMessage));
}

Result<Registry, std::string> read_registry(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  // The engine's documents ignore members they do not know but insist on the ones they list.
  auto doc = json::ObjectReader::lenient(*value, "registry", {"version", "models"});
  Registry registry;
  registry.version = static_cast<std::uint32_t>(doc.u64("version", UINT32_MAX));
  const auto& models = doc.any("models");
  if (doc.ok() && !models.is_object()) doc.fail("models is not an object");
  TRY(doc.finish());
  for (const auto& [id, entry] : models.items()) {
    auto e = json::ObjectReader::lenient(entry, "registry entry",
                                         {"file_name", "bytes", "sha256", "verified_at_ms", "origin"});
    InstalledWeights w;
    w.file_name = e.string("file_name");
    w.bytes = e.u64("bytes");
    w.sha256 = e.string("sha256");
    w.verified_at_ms = e.u64("verified_at_ms");
    w.origin = e.string("origin");
    TRY(e.finish());
    registry.models.emplace(id, std::move(w));
  }
  return registry;
}

std::string registry_json(const Registry& registry) {
  Ordered models = Ordered::object();
  for (const auto& [id, w] : registry.models) {
    Ordered e = Ordered::object();
    e["file_name"] = w.file_name;
    e["bytes"] = w.bytes;
    e["sha256"] = w.sha256;
    e["verified_at_ms"] = w.verified_at_ms;
    e["origin"] = w.origin;
    models[id] = std::move(e);
  }
  Ordered doc = Ordered::object();
  doc["version"] = 1;
  doc["models"] = std::move(models);
  return ordered_dump(doc);
}

std::string_view execution_preference_name(ExecutionPreference p) {
  switch (p) {
    case ExecutionPreference::cpu:
      return "cpu";
    case ExecutionPreference::gpu:
      return "gpu";
    case ExecutionPreference::automatic:
      break;
  }
  return "automatic";
}

Result<ExecutionPreference, std::string> execution_preference_from_name(std::string_view name) {
  for (auto p : {ExecutionPreference::automatic, ExecutionPreference::cpu, ExecutionPreference::gpu})
    if (name == execution_preference_name(p)) return p;
  return std::unexpected("expected one of automatic, cpu, gpu");
}

ApiResult<ExecutionPreference> load_execution_preference(const std::filesystem::path& dir) {
  auto text = read_file(dir / "execution.json");
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return ExecutionPreference::automatic;
    return std::unexpected(model_storage_error());
  }
  auto value = json::parse_strict(*text);
  auto name = value ? json::enum_name(*value) : std::unexpected(value.error());
  if (name)
    if (auto p = execution_preference_from_name(*name)) return *p;
  // A damaged choice must not keep the engine (and every setup page) closed: it is kept aside
  // and the engine runs as automatic until the user chooses again.
  auto aside = set_aside_damaged(dir / "execution.json", Clock::system().now_ms());
  log::warn("execution.json is not a valid execution preference; {} and using automatic",
            aside ? "set it aside as " + aside->filename().string() : std::string("could not set it aside"));
  return ExecutionPreference::automatic;
}

ApiResult<void> store_execution_preference(const std::filesystem::path& dir, ExecutionPreference p) {
  return write_store_text(dir / "execution.json", json::Value(std::string(execution_preference_name(p))).dump());
}

std::string_view runtime_state_name(const RuntimeState& state) {
  static constexpr std::string_view names[] = {"idle",  "missing_runtime", "missing_weights", "starting",
                                               "ready", "failed",          "stopping"};
  return names[state.index()];
}

std::optional<std::string> runtime_state_model(const RuntimeState& state) {
  return std::visit(
      [](const auto& s) -> std::optional<std::string> {
        if constexpr (requires { s.model; })
          return s.model;
        else
          return std::nullopt;
      },
      state);
}

json::Value runtime_state_value(const RuntimeState& state) { return json::Value::parse(runtime_state_json(state)); }
std::string runtime_state_json(const RuntimeState& state) { return ordered_dump(runtime_state_ordered(state)); }
bool same_runtime_state(const RuntimeState& a, const RuntimeState& b) {
  return runtime_state_json(a) == runtime_state_json(b);
}

std::string_view install_state_name(const InstallState& state) {
  static constexpr std::string_view names[] = {"not_installed", "downloading", "verifying", "installed", "failed"};
  return names[state.index()];
}

json::Value install_state_value(const InstallState& state) { return json::Value::parse(install_state_json(state)); }
std::string install_state_json(const InstallState& state) { return ordered_dump(install_state_ordered(state)); }

Result<SmokeTest, std::string> read_smoke_test(const json::Value& value) {
  auto o = json::ObjectReader::lenient(
      value, "smoke test",
      {"sample", "language", "backend", "elapsed_ms", "word_errors", "reference_words", "receipt_sha256"});
  SmokeTest t;
  t.sample = o.string("sample");
  t.language = o.string("language");
  t.backend = o.string("backend");
  t.elapsed_ms = o.u64("elapsed_ms");
  t.word_errors = o.u64("word_errors");
  t.reference_words = o.u64("reference_words");
  t.receipt_sha256 = o.string("receipt_sha256");
  if (t.language != "en" && t.language != "he" && t.language != "mixed") o.fail("language is not en, he or mixed");
  TRY(o.finish());
  return t;
}

json::Value smoke_test_value(const SmokeTest& t) {
  Ordered o = Ordered::object();
  o["sample"] = t.sample;
  o["language"] = t.language;
  o["backend"] = t.backend;
  o["elapsed_ms"] = t.elapsed_ms;
  o["word_errors"] = t.word_errors;
  o["reference_words"] = t.reference_words;
  o["receipt_sha256"] = t.receipt_sha256;
  return json::Value::parse(o.dump());
}

std::vector<std::filesystem::path> engine_dir_candidates(const std::filesystem::path& runtime_dir, bool cpu) {
  if (cpu) return {runtime_dir / "cpu", runtime_dir};
  return {runtime_dir};
}

}  // namespace quorin::api
