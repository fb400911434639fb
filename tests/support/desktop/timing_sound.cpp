#include "timing_sound.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"

namespace quorin::testing::desktop {

namespace {

constexpr std::chrono::milliseconds kBlock{10};
constexpr double kToneHz = 1000;
constexpr double kToneLevel = 12000;
constexpr std::chrono::milliseconds kSettle{2500};

}  // namespace

struct TimingSound::State {
  Child player;
  int rate;
  std::mutex m;
  std::optional<std::pair<Time, Time>> tone;  // [from, to)
  std::atomic<bool> ok{true};
  std::jthread pacer;

  State(const char* sink, int rate)
      : player({"pacat", "--playback", std::string("--device=") + sink, "--format=s16le",
                "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=20"}),
        rate(rate) {}

  // One block for the moment `at`: silence, or the tone where it covers that moment.
  std::string block(Time at) {
    const int count = rate * static_cast<int>(kBlock.count()) / 1000;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count), 0);
    std::optional<std::pair<Time, Time>> t;
    {
      std::lock_guard lock(m);
      t = tone;
    }
    for (int i = 0; t && i < count; ++i) {
      auto when = at + std::chrono::microseconds(std::int64_t(i) * 1000000 / rate);
      if (when < t->first || when >= t->second) continue;
      double s = std::chrono::duration<double>(when - t->first).count();
      samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(kToneLevel * std::sin(2 * M_PI * kToneHz * s));
    }
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  }

  void run(std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t n = 0; !stop.stop_requested(); ++n) {
      auto at = start + n * kBlock;
      std::this_thread::sleep_until(at);
      // What the player has not taken yet plays later than it was made for: while the sink starts
      // (it takes little for a second or so), blocks are dropped instead of kept waiting.
      auto next = block(at);
      if (player.input_pending() >= next.size()) continue;
      if (!player.write(next)) {
        ok = false;
        return;
      }
    }
  }
};

TimingSound::TimingSound(const Session&) {
  const char* sink = std::getenv("QUORIN_TIMING_SINK");
  const char* rate = std::getenv("QUORIN_TEST_MIC_RATE");
  if (!sink || !rate) return;
  state_ = std::make_unique<State>(sink, std::atoi(rate));
  if (!state_->player.started()) {
    state_.reset();
    return;
  }
  state_->pacer = std::jthread([s = state_.get()](std::stop_token stop) { s->run(stop); });
  // A sink that starts renders its first seconds in long blocks: a recorder opened meanwhile would
  // get late audio, and audio from before it opened. Then it settles on the player's short latency.
  std::this_thread::sleep_for(kSettle);
}

TimingSound::~TimingSound() {
  if (!state_) return;
  state_->pacer = {};
  state_->player.close_input();
}

bool TimingSound::playing() const { return state_ && state_->ok; }

void TimingSound::tone_at(Time when, std::chrono::milliseconds length) {
  if (!state_) return;
  std::lock_guard lock(state_->m);
  state_->tone = std::pair{when, when + length};
}

std::optional<std::size_t> tone_onset(std::string_view bytes) {
  const std::size_t count = bytes.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t s;
    std::memcpy(&s, bytes.data() + 2 * i, 2);
    // Silence is exact zeros; the tone's level is far above any rounding.
    if (std::abs(int(s)) > kToneLevel / 4) return i;
  }
  return std::nullopt;
}

}  // namespace quorin::testing::desktop
