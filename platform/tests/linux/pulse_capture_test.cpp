// The PulseAudio microphones against a private sound server started for the test: a null sink
// (whose monitor must not be listed) and a pipe source fed from a fifo, as the test desktop has.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "pulse/pulse_audio_capture.h"
#include "pulse/pulse_audio_ducking.h"
#include "test_support.h"

extern char** environ;

namespace quorin::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One sound server for the whole test program, ended by its pid.
class SoundServer {
 public:
  SoundServer() {
    fifo_ = dir_.path() / "mic.fifo";  // the pipe source makes it
    std::string socket = (dir_.path() / "native").string();
    std::vector<std::string> args{
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disable-shm=yes",
        "--log-level=error",
        "-L",
        "module-native-protocol-unix socket=" + socket,
        "-L",
        "module-null-sink sink_name=speakers",
        "-L",
        "module-pipe-source source_name=testmic file=" + fifo_.string() + " format=s16le rate=16000 channels=1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string home = "HOME=" + dir_.path().string();
    std::string runtime = "PULSE_RUNTIME_PATH=" + dir_.path().string();
    std::string state = "PULSE_STATE_PATH=" + dir_.path().string();
    std::vector<char*> envp{home.data(), runtime.data(), state.data(), nullptr};
    if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    auto up = [&] { return fs::exists(socket) && fs::exists(fifo_); };
    if (pid_ > 0) quorin::testing::eventually(up, 5s);
    ready_ = pid_ > 0 && up();
  }
  ~SoundServer() {
    if (writer_ >= 0) ::close(writer_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // The pipe source reads the fifo; keeping it open keeps the source fed.
  bool feed(std::span<const std::int16_t> samples) {
    if (writer_ < 0) writer_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    return writer_ >= 0 && ::write(writer_, samples.data(), samples.size_bytes()) == ssize_t(samples.size_bytes());
  }
  // pactl against the same server, for removing the source mid-capture.
  int pactl(std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "pactl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  quorin::testing::TempDir dir_;
  fs::path fifo_;
  pid_t pid_{-1};
  int writer_{-1};
  bool ready_{false};
};

SoundServer& server() {
  static SoundServer s;
  return s;
}

TEST(PulseCaptureTest, ListsThePipeSourceAsDefaultAndNeverAMonitor) {
  if (!server().ready()) GTEST_SKIP() << "no pulseaudio here";
  auto capture = make_pulse_audio_capture();
  auto devices = capture->input_devices();
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ(devices->front().id, "testmic");
  auto fallback = capture->default_input();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->id, "testmic");
  auto config = capture->default_config(devices->front());
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (StreamConfig{16000, 1, SampleFormat::i16}));
}

TEST(PulseCaptureTest, RecordsWhatIsFedAndReportsASourceThatGoesAway) {
  if (!server().ready()) GTEST_SKIP() << "no pulseaudio here";
  auto capture = make_pulse_audio_capture();
  auto device = capture->default_input();
  ASSERT_TRUE(device);
  std::mutex m;
  std::vector<std::int16_t> received;
  std::atomic<bool> failed{false};
  InputCallbacks callbacks;
  callbacks.on_data = [&](std::span<const std::byte> block) {
    std::lock_guard lock(m);
    auto* s = reinterpret_cast<const std::int16_t*>(block.data());
    received.insert(received.end(), s, s + block.size() / 2);
  };
  callbacks.on_error = [&](std::string) { failed = true; };
  auto stream = capture->build_input_stream(*device, {16000, 1, SampleFormat::i16}, callbacks);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());

  std::vector<std::int16_t> ramp(16000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 7 - 30000);
  ASSERT_TRUE(server().feed(ramp));
  auto has_ramp = [&] {
    std::lock_guard lock(m);
    return std::search(received.begin(), received.end(), ramp.begin() + 100, ramp.end()) != received.end();
  };
  quorin::testing::eventually(has_ramp);
  EXPECT_TRUE(has_ramp());

  ASSERT_EQ(server().pactl({"unload-module", "module-pipe-source"}), 0);
  quorin::testing::eventually([&] { return failed.load(); });
  EXPECT_TRUE(failed);
  EXPECT_TRUE(capture->input_devices()->empty());
  EXPECT_FALSE(capture->default_input());
}

}  // namespace
}  // namespace quorin::platform::linux_desktop

namespace quorin::platform::linux_desktop {
namespace {

// A player: pacat playing silence into the speakers until it is ended.
class Player {
 public:
  Player() {
    std::vector<std::string> args{"pacat",    "--playback",     "--raw",        "-d",
                                  "speakers", "--format=s16le", "--rate=16000", "--channels=1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/zero", O_RDONLY, 0);
    if (::posix_spawnp(&pid_, "pacat", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Player() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_{-1};
};

TEST(PulseDuckingTest, ListsAnotherProgramsPlaybackAndSetsItsVolume) {
  if (!server().ready()) GTEST_SKIP() << "no pulseaudio here";
  auto ducking = make_pulse_audio_ducking();
  Player player;
  std::vector<PlaybackSession> sessions;
  quorin::testing::eventually([&] {
    sessions = ducking->sessions().value_or(std::vector<PlaybackSession>{});
    return !sessions.empty();
  });
  ASSERT_EQ(sessions.size(), 1u);
  const auto id = sessions[0].id;
  EXPECT_NEAR(sessions[0].volume, 1.0f, 0.0001f);
  ASSERT_TRUE(ducking->set_volume(id, 0.2f));
  auto after = ducking->sessions();
  ASSERT_TRUE(after && after->size() == 1u);
  EXPECT_NEAR(after->front().volume, 0.2f, 0.0001f);
  EXPECT_FALSE(ducking->set_volume("sink-input-x", 0.5f));
  EXPECT_FALSE(ducking->set_volume("sink-input-999999", 0.5f));
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
