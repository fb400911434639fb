// In-app updates in the real program against the loopback update server: refused releases leave
// the application folder as it was; a newer signed release is found, downloaded, verified and
// installed into the program's own folder, and the program restarts into it.
#include <fstream>

#include "dictation.h"
#include "lib/crypto.h"
#include "lib/store.h"
#include "program.h"
#include "release_signer.h"
#include "update_fake.h"

namespace quorin::e2e {
namespace {

constexpr const char* kHost = "updates.quorin.test";
constexpr const char* kFeed = "/quorin/channels/linux-x86_64-stable.json";

// Runs in the main page: waits for the page's own first check (10 s after it starts) to be over,
// so that it takes no answer meant for a step, then calls each update command of `steps` in turn
// and logs its answer; `{reply: n}` in `steps` waits for the test's n-th reply (it has published
// the next feed).
std::string steps_script(const std::string& steps) {
  return R"JS((async () => {
  if (window.__updateSteps) return;  // once per page, however often it is handed in
  window.__updateSteps = true;
  const bridge = window.__QUORIN__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const call = async (c) => { try { return { ok: true, value: await bridge.invoke(c) }; }
                              catch (e) { return { ok: false, error: String(e && e.message || e) }; } };
  const started = Date.now();
  for (;;) {
    const s = await call('updates_status');
    if (Date.now() - started > 90000 || (s.ok && s.value.stage !== 'unchecked' && s.value.stage !== 'checking')) break;
    await sleep(250);
  }
  for (const command of )JS" +
         steps + R"JS() {
    if (typeof command === 'object') {
      while (await bridge.invoke('e2e_reply') < command.reply) await sleep(50);
      continue;
    }
    let answer = await call(command);
    // The page's own check may hold the one update operation for a moment.
    while (!answer.ok && answer.error === 'An update operation is already running.') {
      await sleep(500);
      answer = await call(command);
    }
    await bridge.invoke('e2e_log', { event: 'step', command, answer });
  }
  await bridge.invoke('e2e_log', { event: 'done' });
})();)JS";
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class UpdateProgramTest : public DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(prepare_root(root));
    // The application folder: a copy of the test build of the program, as it ships.
    app = tmp / "app";
    fs::create_directories(app);
    fs::copy_file(QUORIN_PAGE_HOST, app / program_name());
    fake.emplace(kHost, tmp.path());
  }

  static std::string program_name() { return fs::path(QUORIN_PAGE_HOST).filename().string(); }
  fs::path program() const { return app / program_name(); }

  std::vector<std::string> env(const std::string& steps) {
    std::ofstream(tmp / "steps.js") << steps_script(steps);
    return {"QUORIN_UPDATE_ENDPOINT=https://" + std::string(kHost) + "/quorin/channels/{{platform}}-stable.json",
            "QUORIN_UPDATE_PUBKEY=" + signer.public_key(),
            std::string("QUORIN_UPDATE_HOST=") + kHost,
            "QUORIN_UPDATE_CA_FILE=" + fake->ca_file().string(),
            "QUORIN_UPDATE_CONNECT_TO=" + fake->connect_to(),
            "QUORIN_E2E_OWN_APP_DIR=1",
            "QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "steps.js").string(),
            "QUORIN_E2E_PAGE_LOG=" + (tmp / "pages.log").string()};
  }

  // The logged answers of the steps, once the script is done.
  std::vector<json::Value> steps() {
    std::vector<json::Value> out;
    for (auto& e : read_page_log(tmp / "pages.log"))
      if (e.body.value("event", "") == "step") out.push_back(e.body);
    return out;
  }
  // Lets the script go past its next `{reply: n}` step.
  void reply() { reply_to_pages(tmp / "pages.log"); }
  bool done() {
    for (auto& e : read_page_log(tmp / "pages.log"))
      if (e.body.value("event", "") == "done") return true;
    return false;
  }

  fakes::ReleaseSigner signer;
  std::optional<fakes::UpdateFake> fake;
  fs::path app;
};

TEST_F(UpdateProgramTest, RefusedReleasesInstallNothingAndASignedNewerOneRestartsTheProgramIntoIt) {
  // The release: the application folder with the program and a file only the new release has.
  auto release = tmp / "release";
  fs::create_directories(release / "share");
  fs::copy_file(QUORIN_PAGE_HOST, release / program_name());
  std::ofstream(release / "share" / "release.txt") << "0.37.0\n";
  const std::string artifact = fakes::pack_folder(release);
  const auto now = now_seconds();
  const auto feed = fakes::release_feed(signer, {"0.37.0", artifact, kHost, now});
  const auto path = fakes::artifact_path("0.37.0", artifact);
  std::string changed = artifact;
  changed[changed.size() / 2] ^= 0x01;
  fakes::ReleaseSigner stranger;
  const auto forged = fakes::release_feed(stranger, {"0.37.0", artifact, kHost, now});
  const auto older = fakes::release_feed(signer, {"0.35.0", artifact, kHost, now});

  // First run: a bad signature, an older version, a changed byte and a redirect are refused. The
  // feed in place answers the page's own checks too; the next one is published once a step is done,
  // and the script goes on when the test replies that it is.
  fake->put(path, artifact);
  fake->put(kFeed, forged.dump());
  fake->script_next(path, {200, std::nullopt, changed});
  fake->script_next(path, {302, "https://updates.quorin.test/quorin/mirror/artifact"});
  {
    auto p = start(env(R"(['updates_check', {reply: 1}, 'updates_check', {reply: 2}, 'updates_check', )"
                       R"('updates_download', 'updates_download'])"),
                   program().string());
    ASSERT_TRUE(eventually([&] { return steps().size() >= 1 || !p->running(); }, 300s));
    fake->put(kFeed, older.dump());
    reply();
    ASSERT_TRUE(eventually([&] { return steps().size() >= 2 || !p->running(); }, 60s));
    fake->put(kFeed, feed.dump());
    reply();
    ASSERT_TRUE(eventually([&] { return done() || !p->running(); }, 300s))
        << quorin::api::read_file(tmp / "program.log").value_or("");
    auto s = steps();
    ASSERT_EQ(s.size(), 5u) << quorin::api::read_file(tmp / "pages.log").value_or("");
    auto error = [&](int i) { return s[i]["answer"]["value"]["error"]; };
    EXPECT_EQ(error(0), "The update could not be authenticated. Check again or use a verified manual release.");
    EXPECT_EQ(error(1), "The update has the wrong platform or would roll Velloran Dictate back.");
    EXPECT_EQ(s[2]["answer"]["value"]["stage"], "available");
    EXPECT_EQ(error(3), "The downloaded artifact does not match its signed release metadata.");
    EXPECT_EQ(error(4),
              "The update server returned a redirect. Velloran Dictate requires a direct, verified download address.");
    for (const auto& r : fake->requests()) EXPECT_EQ(r.find("/quorin/mirror"), std::string::npos);
    EXPECT_FALSE(fs::exists(app / "share"));  // nothing installed
    p->signal(SIGTERM);
    p->wait(60s);
  }

  // Second run: the signed newer release is found, downloaded, verified and installed into the
  // program's folder, and the program restarts from there.
  fs::remove(tmp / "pages.log");
  fs::remove(tmp / "pages.log.reply");
  fake->put(kFeed, feed.dump());
  auto p = start(env(R"(['updates_check', 'updates_download', 'updates_install'])"), program().string());
  ASSERT_TRUE(eventually([&] { return steps().size() >= 2; }, 300s))
      << quorin::api::read_file(tmp / "program.log").value_or("");
  auto s = steps();
  EXPECT_EQ(s[0]["answer"]["value"]["available"], "0.37.0") << s[0].dump();
  EXPECT_EQ(s[1]["answer"]["value"]["stage"], "ready") << s[1].dump();
  // The installation ends the first process and starts the installed program in its place.
  ASSERT_TRUE(eventually([&] { return fs::exists(app / "share" / "release.txt"); }, 120s));
  EXPECT_EQ(quorin::api::read_file(app / "share" / "release.txt").value_or(""), "0.37.0\n");
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/" + std::to_string(p->pid()) + "/exe", ec);
        auto log = quorin::api::read_file(root / "State" / "startup.log").value_or("");
        std::size_t setups = 0;
        for (auto at = log.find(" setup complete"); at != std::string::npos; at = log.find(" setup complete", at + 1))
          ++setups;
        return !ec && exe == program() && setups >= 3;
      },
      180s));
  // The restarted program is the installed file, not the one it replaced.
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/" + std::to_string(p->pid()) + "/exe", ec);
  EXPECT_EQ(exe.string().find("(deleted)"), std::string::npos) << exe;
  auto launches = quorin::api::read_file(root / "State" / "startup.log").value_or("");
  std::size_t count = 0;
  for (auto at = launches.find(" launch "); at != std::string::npos; at = launches.find(" launch ", at + 1)) ++count;
  EXPECT_GE(count, 3u) << launches;  // the refusing run, the installing run and the restart
  p->signal(SIGTERM);
  p->wait(60s);
}

}  // namespace
}  // namespace quorin::e2e
