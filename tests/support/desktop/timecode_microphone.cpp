#include "timecode_microphone.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "child.h"

namespace quorin::testing::desktop {

namespace {

using namespace std::chrono_literals;

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, TimecodeMicrophone::kRate, 1};
constexpr std::uint32_t kMask = 0x3fff;

double samples_ms(double samples) { return samples * 1000.0 / TimecodeMicrophone::kRate; }

// The sample at position `at` of the timecode.
std::int16_t timecode(std::uint64_t at) {
  const auto pair = static_cast<std::uint32_t>(at >> 1);
  const std::uint32_t value = (at & 1) ? ((((pair >> 14) & kMask) << 2) | 3) : (((pair & kMask) << 2) | 1);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

std::uint16_t sample_at(std::string_view pcm, std::size_t i) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                    (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
}

// A sample of `pcm` that starts a pair, with its position in the timecode: the first such, or
// the last.
struct Found {
  std::size_t index;
  std::uint64_t position;
};
std::optional<Found> pair_at(std::string_view pcm, std::size_t i) {
  auto low = sample_at(pcm, i), high = sample_at(pcm, i + 1);
  if ((low & 3) != 1 || (high & 3) != 3) return std::nullopt;
  const std::uint64_t pair = (static_cast<std::uint64_t>(high >> 2) << 14) | (low >> 2);
  return Found{i, pair * 2};
}
std::optional<Found> find_timecode(std::string_view pcm) {
  for (std::size_t i = 0; i + 1 < pcm.size() / 2; ++i)
    if (auto found = pair_at(pcm, i)) return found;
  return std::nullopt;
}
std::optional<Found> find_last_timecode(std::string_view pcm) {
  for (std::size_t i = pcm.size() / 2; i-- > 1;)
    if (auto found = pair_at(pcm, i - 1)) return found;
  return std::nullopt;
}

std::string pactl_load(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"pactl", "load-module"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Child pactl(std::move(argv));
  std::string out = pactl.read_all();
  if (pactl.wait() != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void pactl_unload(const std::string& module) {
  if (module.empty()) return;
  Child pactl({"pactl", "unload-module", module});
  pactl.read_all();
  pactl.wait();
}

}  // namespace

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct TimecodeMicrophone::State {
  std::string sink, source_name;
  std::string sink_module, source_module;
  pa_simple* player = nullptr;
  pa_simple* keeper = nullptr;
  std::atomic<bool> stopping{false};
  std::thread playing, keeping;

  // What the keeper heard: the position of each fragment's last sample and when it arrived, in
  // stretches of unbroken timecode.
  struct Heard {
    std::uint64_t last;
    double arrived_ms;
    int stretch;
  };
  mutable std::mutex m;
  std::vector<Heard> heard;
  int stretch = 0;

  ~State() {
    stopping = true;
    if (playing.joinable()) playing.join();
    if (keeping.joinable()) keeping.join();
    if (player) pa_simple_free(player);
    if (keeper) pa_simple_free(keeper);
    pactl_unload(source_module);
    pactl_unload(sink_module);
  }

  void play() {
    std::vector<std::int16_t> block(kRate / 50);  // 20 ms, as the player's buffer counts
    std::uint64_t at = 0;
    while (!stopping) {
      for (auto& s : block) s = timecode(at++);
      if (pa_simple_write(player, block.data(), block.size() * 2, nullptr) < 0) return;
    }
  }

  void keep() {
    std::string fragment(kRate / 100 * 2, '\0');  // 10 ms
    const std::size_t n = fragment.size() / 2;
    std::optional<std::uint64_t> previous;
    while (!stopping) {
      if (pa_simple_read(keeper, fragment.data(), fragment.size(), nullptr) < 0) return;
      const double arrived = wall_ms();
      auto first = find_timecode(fragment);
      std::lock_guard lock(m);
      if (!first) {
        if (previous) ++stretch;  // silence: the player fell behind
        previous.reset();
        continue;
      }
      // Where the player fell behind within the fragment, the timecode stops short of its end or
      // starts again further on: the fragment was heard up to its last timecode sample, which
      // arrived as many samples before the fragment's end as the silence after it.
      auto final = *find_last_timecode(fragment);
      std::uint64_t last = final.position + 1;
      std::size_t end = final.index + 1;
      if (end + 1 < n && sample_at(fragment, end + 1) == static_cast<std::uint16_t>(timecode(last + 1))) {
        ++last;
        ++end;
      }
      const bool unbroken = final.position - first->position == final.index - first->index;
      if (!unbroken || (previous && first->position != *previous + 1 + first->index)) ++stretch;
      heard.push_back({last, arrived - samples_ms(static_cast<double>(n - 1 - end)), stretch});
      previous = last;
      if (end + 1 < n) {  // silence after it
        ++stretch;
        previous.reset();
      }
      // An hour is more than any run needs.
      if (heard.size() > 360'000) heard.erase(heard.begin(), heard.begin() + 60'000);
    }
  }

  // Whether the keeper hears the timecode's sample at `position` within `within`; never when that
  // was played before the keeper kept count.
  bool reaches(std::uint64_t position, std::chrono::seconds within) const {
    for (auto deadline = std::chrono::steady_clock::now() + within;; std::this_thread::sleep_for(10ms)) {
      std::lock_guard lock(m);
      if (heard.empty() || heard.front().last > position) return false;
      if (heard.back().last >= position) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }

  // When the timecode's sample at `position` was heard: the fragment's arrival less the
  // samples after it, at its earliest over the fragments of the same stretch within a second
  // (the least delay between hearing and arrival). Also how much later than that earliest the
  // keeper got the sample's own fragment: a sink held up by a loaded machine renders what it owes
  // at once, to the keeper and to any recorder that opened meanwhile, so the sample may have been
  // heard up to that much later.
  std::optional<Placement> place(std::uint64_t position) const {
    if (!reaches(position, 2s)) return std::nullopt;
    std::lock_guard lock(m);
    auto at = std::ranges::lower_bound(heard, position, {}, &Heard::last);
    const int in = at->stretch;
    if (at->last - position >= kRate / 100) return std::nullopt;  // in a gap between fragments
    const double own = at->arrived_ms - samples_ms(static_cast<double>(at->last));
    double offset = own;
    auto near = [&](const Heard& h) {
      return h.stretch == in && (h.last > position ? h.last - position : position - h.last) <= kRate;
    };
    for (auto it = at; it != heard.begin() && near(*std::prev(it)); --it)
      offset = std::min(offset, std::prev(it)->arrived_ms - samples_ms(static_cast<double>(std::prev(it)->last)));
    for (auto it = at; it != heard.end() && near(*it); ++it)
      offset = std::min(offset, it->arrived_ms - samples_ms(static_cast<double>(it->last)));
    return Placement{offset + samples_ms(static_cast<double>(position)), own - offset};
  }

  // The first sample of `pcm`, placed.
  std::optional<Placement> place_first(std::string_view pcm) const {
    auto found = find_timecode(pcm);
    if (!found) return std::nullopt;
    auto placed = place(found->position);
    if (placed) placed->heard_ms -= samples_ms(static_cast<double>(found->index));
    return placed;
  }

  // The stretch of the keeper's latest fragment.
  int latest_stretch() const {
    std::lock_guard lock(m);
    return heard.empty() ? stretch : heard.back().stretch;
  }

  // The stretch in which the keeper heard the first timecode `recorder` got: that of `first`, or,
  // where the sink rendered silence (the player fell behind), of the first later fragment that
  // holds it. Waits as long as the keeper needs to hear that far. Nothing when the recorder hears
  // no timecode within 5 s, or the keeper does not reach it within 10 s.
  std::optional<int> stretch_heard(pa_simple* recorder, std::string first) const {
    auto found = find_timecode(first);
    for (int reads = 0; !found && reads < 250; ++reads) {
      if (pa_simple_read(recorder, first.data(), first.size(), nullptr) < 0) return std::nullopt;
      found = find_timecode(first);
    }
    if (!found || !reaches(found->position, 10s)) return std::nullopt;
    std::lock_guard lock(m);
    return std::ranges::lower_bound(heard, found->position, {}, &Heard::last)->stretch;
  }
};

TimecodeMicrophone::TimecodeMicrophone(std::unique_ptr<State> state) : state_(std::move(state)) {}
TimecodeMicrophone::TimecodeMicrophone(TimecodeMicrophone&&) noexcept = default;
TimecodeMicrophone& TimecodeMicrophone::operator=(TimecodeMicrophone&&) noexcept = default;
TimecodeMicrophone::~TimecodeMicrophone() = default;

const std::string& TimecodeMicrophone::source() const { return state_->source_name; }

int TimecodeMicrophone::breaks() const {
  std::lock_guard lock(state_->m);
  return state_->stretch;
}

std::expected<TimecodeMicrophone, std::string> TimecodeMicrophone::open(std::string_view name) {
  auto s = std::make_unique<State>();
  const std::string own = std::string(name) + "-" + std::to_string(::getpid());
  s->sink = own + "-sink";
  s->source_name = own + "-mic";
  s->sink_module = pactl_load(
      {"module-null-sink", "sink_name=" + s->sink, "format=s16le", "rate=" + std::to_string(kRate), "channels=1"});
  if (s->sink_module.empty()) return std::unexpected(std::string("cannot add the timecode's sink"));
  s->source_module = pactl_load({"module-remap-source", "master=" + s->sink + ".monitor",
                                 "source_name=" + s->source_name, "format=s16le", "rate=" + std::to_string(kRate),
                                 "channels=1", "source_properties=device.description=" + s->source_name});
  if (s->source_module.empty()) return std::unexpected(std::string("cannot add the timecode's source"));

  int error = 0;
  // The keeper comes first: its 10 ms fragments hold the sink (through the monitor) to a small
  // latency before anything plays, where a null sink nobody asks of renders seconds at once. The
  // player keeps up to 200 ms queued, so a busy machine does not break the timecode, and starts
  // once 20 ms are there.
  pa_buffer_attr keep{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                      static_cast<std::uint32_t>(-1), kRate / 100 * 2};
  s->keeper = pa_simple_new(nullptr, "timecode", PA_STREAM_RECORD, s->source_name.c_str(), "timecode keeper", &kSpec,
                            nullptr, &keep, &error);
  if (!s->keeper) return std::unexpected(std::string("cannot record the timecode: ") + pa_strerror(error));
  constexpr std::uint32_t kBlock = kRate / 50 * 2;
  pa_buffer_attr play{static_cast<std::uint32_t>(-1), kRate / 5 * 2, kBlock, kBlock, static_cast<std::uint32_t>(-1)};
  s->player = pa_simple_new(nullptr, "timecode", PA_STREAM_PLAYBACK, s->sink.c_str(), "timecode", &kSpec, nullptr,
                            &play, &error);
  if (!s->player) return std::unexpected(std::string("cannot play the timecode: ") + pa_strerror(error));
  s->playing = std::thread([state = s.get()] { state->play(); });
  s->keeping = std::thread([state = s.get()] { state->keep(); });
  // Heard for a moment before anyone asks.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(s->m);
      if (s->heard.size() >= 20) return TimecodeMicrophone(std::move(s));
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::unexpected(std::string("the timecode is not heard on its source"));
}

std::optional<TimecodeMicrophone::Placement> TimecodeMicrophone::first_sample(std::string_view pcm) const {
  return state_->place_first(pcm);
}

std::optional<double> TimecodeMicrophone::first_sample_wall_ms(std::string_view pcm) const {
  return first_sample(pcm).transform([](const Placement& p) { return p.heard_ms; });
}

std::expected<double, std::string> TimecodeMicrophone::check(int recorders) const {
  double worst = -1e9;
  // A recorder that opened across a break of the timecode (a loaded machine kept the player or
  // the keeper from its turn) cannot be placed in it, nor placed to within a fragment when the
  // keeper got its first sample more than a fragment late (the sink was held up): such a one
  // tells nothing and opens again.
  int spoiled = 0;
  for (int i = 0; i < recorders; ++i) {
    // A different phase against the fragments each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * (i + spoiled)));
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), kRate / 50 * 2};
    int error = 0;
    const int stretch_before = state_->latest_stretch();
    const double opened = wall_ms();
    pa_simple* recorder = pa_simple_new(nullptr, "timecode check", PA_STREAM_RECORD, state_->source_name.c_str(),
                                        "timecode check", &kSpec, nullptr, &attr, &error);
    if (!recorder) return std::unexpected(std::string("cannot open a recorder: ") + pa_strerror(error));
    std::string first(kRate / 50 * 2, '\0');
    if (pa_simple_read(recorder, first.data(), first.size(), &error) < 0) {
      pa_simple_free(recorder);
      return std::unexpected(std::string("cannot record: ") + pa_strerror(error));
    }
    auto at = state_->place_first(first);
    // Not placed: the recorder opened across a break when the keeper heard what it first got in
    // a later stretch than the keeper's latest before the opening. That holds also for a break
    // counted before the opening whose silence the recorder still got, and is decided only once
    // the keeper has heard that far, however far behind a loaded machine holds it.
    std::optional<int> in;
    if (!at) {
      in = state_->stretch_heard(recorder, first);
      at = state_->place_first(first);
    }
    pa_simple_free(recorder);
    const bool unplaceable = at ? at->late_ms > samples_ms(kRate / 100) : in && *in != stretch_before;
    if (unplaceable && spoiled < 3 * recorders) {
      ++spoiled;
      --i;
      continue;
    }
    if (!at)
      return std::unexpected("a fresh recorder did not hear the timecode (" + std::to_string(breaks()) +
                             " breaks so far, " + std::to_string(spoiled) + " recorders opened again)");
    worst = std::max(worst, opened - at->heard_ms);
  }
  return worst;
}

}  // namespace quorin::testing::desktop
