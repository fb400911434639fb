#include "dictation.h"

#include <algorithm>
#include <fstream>

#include <quorin/platform/secrets.h>

#include "desktop_settings/catalog.h"
#include "jobs/job_loading.h"
#include "lib/api_error.h"
#include "lib/store.h"
#include "local_stt/records.h"
#include "program.h"
#include "providers/keys.h"
#include "setup/settings.h"

namespace quorin::e2e {

using nlohmann::json;
using quorin::testing::desktop::Child;
using quorin::testing::desktop::desktop_tool;
using quorin::testing::desktop::kReadyLimit;

const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
    "B`\x82",
    70);

void write_private(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

void make_private_dir(const fs::path& path) {
  fs::create_directories(path);
  fs::permissions(path, fs::perms::owner_all);
}

Done prepare_root(const fs::path& root) {
  make_private_dir(root / "State");
  fs::permissions(root, fs::perms::owner_all);
  write_private(root / "State" / "preferences.json",
                R"({"recording":"Win+Ctrl","toggle":true,"preserve_clipboard":true})");
  // The first-run guide was finished: the main window shows its home page.
  write_private(root / "State" / "onboarding.json", R"({"completed_version":1})");
  return {};
}

namespace {

void write_settings(const fs::path& root, api::ModelSelection selection) {
  auto settings = api::default_settings();
  settings.transcription.selection = std::move(selection);
  settings.transcription.input_language = api::InputLanguage::en;
  write_private(root / "State" / "settings.json", api::envelope_json(api::settings_json(settings)));
}

}  // namespace

Done configure_cloud(const fs::path& root, const std::string& model) {
  write_settings(root, {api::ProviderId::openai, model});
  auto sealed = api::seal_provider_key_file("sk-test-e2e", *platform::keyring_secret_sealer());
  if (!sealed) return std::unexpected("sealing the key: " + sealed.error().text);
  make_private_dir(root / "State" / "credentials");
  write_private(root / "State" / "credentials" / std::string(*api::provider_key_file_name(api::ProviderId::openai)),
                *sealed);
  return {};
}

Done configure_local(const fs::path& root, const std::string& model,
                     const std::function<bool(const fs::path&)>& write) {
  const auto* m = api::find_speech_catalog_model(model);
  if (!m) return std::unexpected("no catalog model " + model);
  write_settings(root, {api::ProviderId::local, model});
  make_private_dir(root / "Models");
  auto weights = root / "Models" / m->file_name;
  if (!write(weights) || fs::file_size(weights) > m->bytes) return std::unexpected("cannot write the weights");
  fs::resize_file(weights, m->bytes);
  fs::permissions(weights, fs::perms::owner_read | fs::perms::owner_write);
  api::Registry registry{1, {{model, {m->file_name, m->bytes, m->sha256, 1, "import"}}}};
  write_private(root / "State" / "models.json", api::registry_json(registry));
  return {};
}

Done speak(const fs::path& wav, const std::string& text) {
  Child espeak({"espeak-ng", "-w", wav.string(), text});
  if (espeak.wait() != 0) return std::unexpected(std::string("espeak-ng failed"));
  return {};
}

std::expected<nlohmann::json, std::string> job_status(const fs::path& root, const std::string& capture_id) {
  auto id = Uuid::parse(capture_id);
  if (!id) return std::unexpected("not a capture id: " + capture_id);
  auto jobs = api::load_job_records(root / "Data" / "jobs");
  if (!jobs) return std::unexpected(jobs.error().message);
  auto job = std::ranges::find_if(*jobs, [&](const api::Job& j) { return j.request.recording_id == *id; });
  if (job == jobs->end()) return std::unexpected("no job for capture " + capture_id);
  return nlohmann::json::parse(job->serialize())["status"];
}

std::string captured_samples(const fs::path& root, const std::string& id) {
  auto wav = api::read_file(root / "Data" / "native-recordings" / id / "audio.wav").value_or("");
  auto data = wav.find("data", 12);
  return data == std::string::npos ? std::string() : wav.substr(data + 8);
}

std::string clip_get(const std::string& target) {
  Child child({desktop_tool(), "clip-get", target});
  std::string out = child.read_all();
  return child.wait() == 0 ? out : "(failed) " + out;
}

TargetApp::TargetApp(const std::string& first, const std::string& title, bool accessible, const std::string& backend,
                     bool keys)
    : child_([&] {
        std::vector<std::string> args{desktop_tool(), "target",  "--first", first,     "--second",
                                      "watching",     "--focus", "first",   "--title", title};
        if (!accessible) args.push_back("--no-a11y");
        if (keys) args.push_back("--keys");
        if (!backend.empty()) args.insert(args.begin(), {"env", "GDK_BACKEND=" + backend});
        return args;
      }()) {
  if (auto line = child_.read_line(kReadyLimit)) {
    auto ready = json::parse(*line, nullptr, false);
    if (ready.is_object() && ready["event"] == "ready") {
      window_ = ready["window"].get<std::uint64_t>();
      pid_ = ready["pid"].get<int>();
    }
  }
}

bool TargetApp::select(int start, int end) {
  child_.send("select first " + std::to_string(start) + " " + std::to_string(end));
  for (auto line = child_.read_line(); line; line = child_.read_line()) {
    auto event = json::parse(*line, nullptr, false);
    if (event.is_object() && event["event"] == "selected") return true;
  }
  return false;
}

bool TargetApp::changed_from(const std::string& before, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (auto left = limit; left.count() > 0;
       left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())) {
    auto event = next_event(left);
    if (!event) return false;
    if ((*event)["event"] == "changed" && (*event)["entry"] == "first" && (*event)["text"] != before) return true;
  }
  return false;
}

std::optional<json> TargetApp::next_event(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (auto left = limit; left.count() > 0;
       left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())) {
    auto line = child_.read_line(left);
    if (!line) return std::nullopt;
    auto event = json::parse(*line, nullptr, false);
    if (event.is_object()) return event;
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::int64_t>> TargetApp::server_clock(int samples) {
  std::optional<std::pair<std::uint32_t, std::int64_t>> best;
  std::int64_t narrowest = 0;
  for (int i = 0; i < samples; ++i) {
    child_.send("clock");
    std::optional<json> event;
    while ((event = next_event(std::chrono::seconds(10))) && (*event)["event"] != "clock") {
    }
    if (!event) return best;
    const auto before = (*event)["before_us"].get<std::int64_t>(), after = (*event)["after_us"].get<std::int64_t>();
    if (best && after - before >= narrowest) continue;
    narrowest = after - before;
    best = {{(*event)["server_ms"].get<std::uint32_t>(), before + (after - before) / 2}};
  }
  return best;
}

json TargetApp::state() {
  child_.send("state");
  for (auto line = child_.read_line(); line; line = child_.read_line()) {
    auto event = json::parse(*line, nullptr, false);
    if (event.is_object() && event["event"] == "state") return event;
  }
  return {};
}

}  // namespace quorin::e2e
