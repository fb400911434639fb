// The update commands against the loopback update server: check, download, cancel and install,
// with every check the release must pass, and the refusals that change nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/crypto.h"
#include "release_signer.h"
#include "shell/recorder/recorder.h"
#include "shell/updates/install.h"
#include "shell_fixture.h"
#include "update_fake.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kHost = "updates.quorin.test";
constexpr const char* kFeed = "/quorin/channels/linux-x86_64-stable.json";

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string program_name() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// A release of the application folder: this test program's name with a marker beside it.
std::string release_archive(const std::string& marker) {
  return fakes::pack_entries({{program_name(), "#!/bin/true\n", true},
                              {"runtime", {}, false, fakes::ArchiveEntry::Kind::folder},
                              {"runtime/marker.txt", marker}});
}

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_dir = f.tmp.path() / "app";
    fs::create_directories(app_dir);
    std::ofstream(app_dir / program_name()) << "old program";
    f.shell->app_dir = app_dir;
    auto& u = f.shell->updates;
    u.settings.endpoints = {std::string("https://") + kHost + "/quorin/channels/{{platform}}-stable.json"};
    u.settings.pubkey = signer.public_key();
    u.settings.client.approved_host = kHost;
    u.settings.client.ca_file = fake.ca_file().string();
    u.settings.client.connect_to = fake.connect_to();
    u.installed_version = "0.36.0";
    u.rollback_record = f.tmp.path() / "State" / "update-release.json";
    publish("0.37.0", release_archive("new"));
  }

  void publish(const std::string& version, const std::string& artifact) {
    this->artifact = artifact;
    feed = fakes::release_feed(signer, {version, artifact, kHost, now_seconds()});
    fake.put(kFeed, feed.dump());
    fake.put(fakes::artifact_path(version, artifact), artifact);
    artifact_path = fakes::artifact_path(version, artifact);
  }

  json::Value call(const std::string& command, const std::string& label = "main") {
    auto answer = f.call(label, command);
    if (!answer.ok) return json::Value{{"refused", answer.value}};
    return json::parse_strict(answer.value).value();
  }
  std::string refusal(const std::string& command, const std::string& label = "main") {
    auto answer = f.call(label, command);
    return answer.ok ? "answered " + answer.value : answer.value;
  }

  ShellFixture f;
  fakes::ReleaseSigner signer;
  fakes::UpdateFake fake{kHost, f.tmp.path()};
  fs::path app_dir;
  json::Value feed;
  std::string artifact;
  std::string artifact_path;
};

TEST_F(UpdatesTest, StatusStartsUnchecked) {
  auto s = call("updates_status");
  EXPECT_EQ(s, json::Value({{"installed", "0.36.0"},
                            {"available", nullptr},
                            {"notes", nullptr},
                            {"stage", "unchecked"},
                            {"downloaded", 0},
                            {"total", nullptr},
                            {"checked_at", nullptr},
                            {"error", nullptr}}));
  for (auto command : {"updates_status", "updates_check", "updates_download", "updates_install", "updates_cancel"})
    EXPECT_EQ(refusal(command, "overlay"), "Untrusted document.") << command;
  EXPECT_EQ(refusal("updates_download"), "Check for an available update first.");
  EXPECT_EQ(refusal("updates_install"), "Download the update first.");
  f.shell->probe = true;
  EXPECT_EQ(refusal("updates_check"), "Update checks are disabled during probes.");
  EXPECT_EQ(refusal("updates_download"), "Updates are disabled during probes.");
  EXPECT_EQ(refusal("updates_install"), "In-app installation is unavailable in this build or during probes.");
}

TEST_F(UpdatesTest, FindsDownloadsVerifiesAndInstallsANewerRelease) {
  auto checked = call("updates_check");
  EXPECT_EQ(checked["stage"], "available") << checked.dump();
  EXPECT_EQ(checked["available"], "0.37.0");
  EXPECT_EQ(checked["notes"], "Faster start.");
  EXPECT_TRUE(checked["checked_at"].is_number());
  EXPECT_TRUE(fs::exists(f.shell->updates.rollback_record));

  auto downloaded = call("updates_download");
  EXPECT_EQ(downloaded["stage"], "ready") << downloaded.dump();
  EXPECT_EQ(downloaded["downloaded"], artifact.size());
  EXPECT_EQ(downloaded["total"], artifact.size());
  // With an artifact staged, a check contacts nobody.
  auto requests = fake.requests().size();
  EXPECT_EQ(call("updates_check")["stage"], "ready");
  EXPECT_EQ(fake.requests().size(), requests);

  // Maintenance first, then the operation.
  {
    auto held = f.shell->maintenance.try_acquire();
    EXPECT_EQ(refusal("updates_install"), "Wait for recording or history maintenance to finish.");
  }
  // The installed folder keeps the mode the old one had.
  fs::permissions(app_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto installed = call("updates_install");
  EXPECT_EQ(installed["stage"], "installing") << installed.dump();
  std::ifstream marker(app_dir / "runtime" / "marker.txt");
  std::string text((std::istreambuf_iterator<char>(marker)), {});
  EXPECT_EQ(text, "new");
  EXPECT_EQ(fs::status(app_dir).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_NE(fs::status(app_dir / program_name()).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Nothing of the old folder or of the unpacking is left beside it.
  std::vector<std::string> beside;
  for (auto& e : fs::directory_iterator(app_dir.parent_path()))
    if (e.path().filename().string().find("app") != std::string::npos) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"app"});
  EXPECT_TRUE(f.shell->quitting->load());
  EXPECT_EQ(f.desktop.exit_code(), 0);
}

TEST_F(UpdatesTest, CheckFailuresAreStoredInTheStatus) {
  const std::string redirect =
      "The update server returned a redirect. Velloran Dictate requires a direct, verified download address.";
  struct Case {
    const char* name;
    fakes::UpdateScript script;
    std::string error;
  };
  std::vector<Case> cases{
      {"401", {401}, "The update server denied access (HTTP 401). Try again later or contact release support."},
      {"404", {404}, "The requested update feed or download has not been published (HTTP 404). Try again later."},
      {"429", {429}, "The update server received too many requests (HTTP 429). Wait a moment before checking again."},
      {"503", {503}, "The update server is temporarily unavailable (HTTP 503). Try again later."},
      {"redirect", {302, "https://updates.quorin.test/quorin/elsewhere.json"}, redirect},
      {"not JSON", {200, std::nullopt, "<html>"}, "The update server returned invalid release data. Try again later."},
      {"empty", {200, std::nullopt, ""}, "The update server returned invalid release data. Try again later."},
      {"oversize", {200, std::nullopt, std::string(65537, ' ')}, "Update response exceeds its byte limit."},
      {"oversize undeclared",
       {.status = 200, .body = std::string(65537, ' '), .no_length = true},
       "Update response exceeds its byte limit."},
      {"reset", {.status = 200, .body = std::string(40000, ' '), .reset_after = 20000}, "Update transfer interrupted."},
      {"short",
       {.status = 200, .body = std::string(4000, ' '), .declared_length = 8000, .close_after = 4000},
       "Update transfer interrupted."},
  };
  for (auto& c : cases) {
    fake.script_next(kFeed, c.script);
    auto s = call("updates_check");
    EXPECT_EQ(s["stage"], "error") << c.name;
    EXPECT_EQ(s["error"], c.error) << c.name;
    EXPECT_TRUE(s["available"].is_null()) << c.name;
  }
  for (const auto& r : fake.requests()) EXPECT_NE(r, "/quorin/elsewhere.json");  // never followed

  // A feed of exactly the limit is read (and then is not a release).
  fake.script_next(kFeed, {200, std::nullopt, std::string(65536, ' ')});
  EXPECT_EQ(call("updates_check")["error"], "The update server returned invalid release data. Try again later.");

  f.shell->updates.check_timeout = 1s;
  fake.script_next(kFeed, {.status = 200, .body = feed.dump(), .delay_before_body = 3s});
  EXPECT_EQ(call("updates_check")["error"], "Update check timed out.");
  f.shell->updates.check_timeout = 30s;

  // A certificate nobody trusts.
  f.shell->updates.settings.client.ca_file = (f.tmp.path() / "none.pem").string();
  std::ofstream(f.tmp.path() / "none.pem") << "";
  EXPECT_EQ(call("updates_check")["error"],
            "Velloran Dictate could not connect securely to the update server. Check access to updates.quorin.test, "
            "including any VPN or proxy.");
}

TEST_F(UpdatesTest, OlderForgedOrUnconfiguredReleasesAreRefused) {
  // Not configured: the placeholders read as missing.
  f.shell->updates.settings.endpoints.clear();
  EXPECT_EQ(call("updates_check")["error"], "Missing update endpoint.");
  SetUp();
  f.shell->updates.settings.pubkey.clear();
  EXPECT_EQ(call("updates_check")["error"], "Missing updater trust key.");
  SetUp();

  publish("0.35.0", release_archive("old"));
  EXPECT_EQ(call("updates_check")["error"], "The update has the wrong platform or would roll Velloran Dictate back.");

  fakes::ReleaseSigner stranger;
  fake.put(kFeed, fakes::release_feed(stranger, {"0.37.0", artifact, kHost, now_seconds()}).dump());
  EXPECT_EQ(call("updates_check")["error"],
            "The update could not be authenticated. Check again or use a verified manual release.");

  // The same version is current, and still becomes the rollback record.
  publish("0.36.0", release_archive("same"));
  auto current = call("updates_check");
  EXPECT_EQ(current["stage"], "current");
  EXPECT_TRUE(current["available"].is_null());
  EXPECT_EQ(refusal("updates_download"), "Check for an available update first.");

  // After 0.37.0 was accepted, a feed going back to 0.36.x is a replay.
  publish("0.37.0", release_archive("new"));
  EXPECT_EQ(call("updates_check")["stage"], "available");
  publish("0.36.5", release_archive("between"));
  EXPECT_EQ(call("updates_check")["error"], "The update feed replayed or replaced a previously verified release.");
}

TEST_F(UpdatesTest, DownloadFailuresLeaveTheUpdateAvailable) {
  ASSERT_EQ(call("updates_check")["stage"], "available");
  std::string changed = artifact;
  changed[changed.size() / 2] ^= 1;
  const std::string mismatch = "The downloaded artifact does not match its signed release metadata.";
  struct Case {
    const char* name;
    fakes::UpdateScript script;
    std::string error;
  };
  std::vector<Case> cases{
      {"one changed byte", {200, std::nullopt, changed}, mismatch},
      {"one byte short", {200, std::nullopt, artifact.substr(1)}, mismatch},
      {"one byte more", {200, std::nullopt, artifact + "x"}, "Update response exceeds its byte limit."},
      {"redirect",
       {301, "https://updates.quorin.test/quorin/mirror"},
       "The update server returned a redirect. Velloran Dictate requires a direct, verified download address."},
      {"reset", {.status = 200, .reset_after = 100}, "Update transfer interrupted."},
  };
  for (auto& c : cases) {
    fake.script_next(artifact_path, c.script);
    auto s = call("updates_download");
    EXPECT_EQ(s["stage"], "available") << c.name;
    EXPECT_EQ(s["error"], c.error) << c.name;
  }
  EXPECT_EQ(refusal("updates_install"), "Download the update first.");

  // A publisher signature that does not verify.
  auto& staged = f.shell->updates.staged_update;
  auto good = staged->signature;
  staged->signature = signer.sign("something else");
  EXPECT_EQ(call("updates_download")["error"], "The publisher signature could not be verified.");
  staged->signature = good;

  // Cancelled while the body trickles in; a new download then succeeds.
  publish("0.37.1", std::string(2 << 20, 'x'));
  ASSERT_EQ(call("updates_check")["available"], "0.37.1");
  fake.script_next(artifact_path, {.status = 200, .chunk_delay = 50ms});
  std::thread cancel([&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(call("updates_cancel"), json::Value());
  });
  auto s = call("updates_download");
  cancel.join();
  EXPECT_EQ(s["stage"], "available");
  EXPECT_EQ(s["error"], "Update download canceled.");
  EXPECT_EQ(call("updates_download")["stage"], "ready");
  // Discarding drops everything but the time of the check.
  EXPECT_EQ(call("updates_cancel"), json::Value());
  auto reset = call("updates_status");
  EXPECT_EQ(reset["stage"], "unchecked");
  EXPECT_TRUE(reset["checked_at"].is_number());
  EXPECT_TRUE(reset["total"].is_null());
}

// The digests taken while the body arrives decide as the bytes themselves would: a body without a
// declared length, and a legacy publisher signature (of the whole artifact, not of its digest).
TEST_F(UpdatesTest, DownloadsWithoutALengthAndWithALegacySignature) {
  ASSERT_EQ(call("updates_check")["stage"], "available");
  fake.script_next(artifact_path, {.status = 200, .no_length = true});
  EXPECT_EQ(call("updates_download")["stage"], "ready");
  ASSERT_EQ(call("updates_cancel"), json::Value());
  ASSERT_EQ(call("updates_check")["stage"], "available");
  f.shell->updates.staged_update->signature = signer.sign(artifact, false);
  EXPECT_EQ(call("updates_download")["stage"], "ready");
  EXPECT_EQ(call("updates_install")["stage"], "installing");
}

TEST(UpdateInstallation, TheRecordersStopDecidesWhetherTheSavedAudioWasFlushed) {
  RecorderStatus failed_unconfirmed, failed_confirmed;
  failed_unconfirmed.error = failed_confirmed.error = kFinalSaveFailed;
  failed_confirmed.drain_confirmed = true;
  const std::pair<std::expected<RecorderStatus, std::string>, std::optional<std::string>> cases[] = {
      {std::unexpected(std::string(kRecorderGone)), "Could not flush saved audio."},
      {std::unexpected(std::string("Recorder is busy.")), "Recorder is busy."},
      {failed_unconfirmed, "Saved audio could not be flushed. Update postponed."},
      {failed_confirmed, std::nullopt},
      {RecorderStatus{}, std::nullopt},
  };
  for (const auto& [stopped, refusal] : cases) {
    auto flushed = saved_audio_flushed(stopped);
    EXPECT_EQ(flushed ? std::nullopt : std::optional(flushed.error()), refusal);
  }
}

TEST(UpdateInstallation, RefusesArchivesThatReachOutsideTheNewFolder) {
  quorin::testing::TempDir tmp;
  auto app = tmp.path() / "app";
  fs::create_directories(app);
  std::ofstream(app / "quorin") << "old";
  using Kind = fakes::ArchiveEntry::Kind;
  std::vector<std::pair<const char*, std::vector<fakes::ArchiveEntry>>> bad{
      {"parent path", {{"quorin", "new", true}, {"../escaped", "x"}}},
      {"absolute path", {{"quorin", "new", true}, {"/tmp/escaped", "x"}}},
      {"symbolic link", {{"quorin", "new", true}, {"lib", {}, false, Kind::symlink, "/etc"}}},
      {"no program", {{"other", "new", true}}},
      {"file through a link", {{"lib", {}, false, Kind::symlink, "/tmp"}, {"lib/x", "y"}, {"quorin", "new", true}}},
  };
  for (auto& [name, entries] : bad) {
    auto r = install_application_folder(fakes::pack_entries(entries), app, "quorin");
    EXPECT_FALSE(r) << name;
    std::ifstream in(app / "quorin");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "old") << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1) << name;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "escaped"));
  EXPECT_FALSE(install_application_folder("not an archive", app, "quorin"));
}

}  // namespace
}  // namespace quorin::desktop::testing
