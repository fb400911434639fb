// Other applications' sound while the real program records: a tone played into the session's
// speakers is lowered to a fifth during a capture and given back after, also by the next start
// when the program was killed mid-capture.
#include <signal.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

constexpr int kToneVolume = 32768;  // half of PulseAudio's full volume
constexpr int kDucked = 6554;       // a fifth of it, rounded as the program sets it

// The volume of the sink input that process `pid` plays, as pactl lists it.
std::optional<int> sink_input_volume(pid_t pid) {
  std::string out;
  if (FILE* p = ::popen("pactl list sink-inputs 2>/dev/null", "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  const std::string owner = "application.process.id = \"" + std::to_string(pid) + "\"";
  std::size_t at = 0;
  while ((at = out.find("Sink Input #", at)) != std::string::npos) {
    const std::size_t end = out.find("Sink Input #", at + 1);
    const std::string block = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
    if (block.find(owner) == std::string::npos) continue;
    const std::size_t volume = block.find("\tVolume:");
    if (volume == std::string::npos) return std::nullopt;
    std::istringstream line(block.substr(block.find(':', volume + 8) + 1));
    int value = -1;
    if (line >> value) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

class DuckingProgramTest : public DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    write_state("system.json", R"({"duck_audio":true})");
    const auto tone = tmp / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 " + tone.string() + " synth 300 sine 440").c_str()), 0);
    player =
        std::make_unique<Program>(std::vector<std::string>{"--volume=" + std::to_string(kToneVolume), tone.string()},
                                  tmp / "player.log", std::vector<std::string>{}, "/usr/bin/paplay");
    ASSERT_TRUE(eventually([&] { return volume() == kToneVolume; }, 20s)) << "the tone never played";
  }
  std::optional<int> volume() { return sink_input_volume(player->pid()); }
  bool volume_is(int expected) {
    auto v = volume();
    return v && std::abs(*v - expected) <= 2;
  }
  std::unique_ptr<Program> player;
};

TEST_F(DuckingProgramTest, AToneIsLoweredWhileRecordingAndGivenBackAfter) {
  auto program = start();
  ASSERT_TRUE(program->running());
  auto id = hold_until_capturing("ctrl+shift+F9");
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  EXPECT_TRUE(eventually([&] { return volume_is(kDucked); }, 5s)) << volume().value_or(-1);
  ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  ASSERT_TRUE(eventually([&] { return stopped(*id); }, 20s)) << captures()[*id];
  EXPECT_TRUE(eventually([&] { return volume_is(kToneVolume); }, 5s)) << volume().value_or(-1);
  EXPECT_FALSE(fs::exists(root / "State" / "ducking-recovery.json"));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(DuckingProgramTest, AToneLeftLoweredByAKilledRunIsGivenBackByTheNextStart) {
  {
    auto program = start();
    ASSERT_TRUE(program->running());
    auto id = hold_until_capturing("ctrl+shift+F9");
    ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
    ASSERT_TRUE(eventually([&] { return volume_is(kDucked); }, 5s)) << volume().value_or(-1);
    program->signal(SIGKILL);
    program->wait(10s);
    ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  }
  EXPECT_TRUE(volume_is(kDucked)) << volume().value_or(-1);
  ASSERT_TRUE(fs::exists(root / "State" / "ducking-recovery.json"));
  auto program = start();
  ASSERT_TRUE(program->running());
  // The worker's first pass gives it back; a loaded machine may keep the sound server slow.
  EXPECT_TRUE(eventually([&] { return volume_is(kToneVolume); }, 20s)) << volume().value_or(-1);
  EXPECT_TRUE(eventually([&] { return !fs::exists(root / "State" / "ducking-recovery.json"); }, 20s));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
