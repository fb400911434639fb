#include "shell/recorder/recorder.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <quorin/platform/file_io.h>

#include "shell/recorder/capture_stream.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;
constexpr auto kTurn = 25ms;

class Recorder;
using Job = std::function<void(Recorder&)>;

// The command channel: many senders, one receiver, unbounded.
class Channel {
 public:
  bool push(Job job) {
    {
      std::lock_guard lock(m_);
      if (ended_) return false;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
  }
  // A job, or nothing on time-out; `closed` once every sender is gone and the queue is empty.
  // Without a deadline it waits for one of those.
  std::optional<Job> wait(std::optional<Instant> deadline, bool& closed) {
    std::unique_lock lock(m_);
    auto ready = [&] { return !jobs_.empty() || senders_gone_; };
    if (deadline)
      cv_.wait_until(lock, *deadline, ready);
    else
      cv_.wait(lock, ready);
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      return job;
    }
    closed = senders_gone_;
    return std::nullopt;
  }
  void senders_gone() {
    {
      std::lock_guard lock(m_);
      senders_gone_ = true;
    }
    cv_.notify_one();
  }
  // The thread is over: queued jobs are dropped, so their callers hear "unavailable".
  void end() {
    std::deque<Job> dropped;
    std::lock_guard lock(m_);
    ended_ = true;
    dropped.swap(jobs_);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool senders_gone_{false};
  bool ended_{false};
};

// A started input stream and the channel its callbacks feed.
struct OpenMicrophone {
  platform::StreamConfig config;
  std::shared_ptr<AudioChannel> audio;
  std::unique_ptr<platform::InputStream> stream;
  StoppedFlag stopped;
};

struct ActiveCapture {
  OpenMicrophone microphone;
  storage::CaptureFiles files;
  std::function<void()> engine_release;
  Instant started_at;
  Instant last_save;
  bool first_audio_seen{false};
};

// The microphone opened at the user's press, before the page started the capture.
struct ListeningAhead {
  Uuid id;
  OpenMicrophone microphone;
  std::vector<std::int16_t> kept;
  Instant opened_at;
  bool first_audio_seen{false};
};

// A block with any sample that is not silence.
bool has_sound(std::span<const std::int16_t> block) {
  return std::ranges::any_of(block, [](std::int16_t s) { return s != 0; });
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class Recorder {
 public:
  explicit Recorder(RecorderDeps deps) : deps_(std::move(deps)) {}

  void run(Channel& channel) {
    for (;;) {
      if (active_)
        turn();
      else if (ahead_)
        listen_turn();
      bool closed = false;
      // Idle, a turn has nothing to do: the thread sleeps until a command comes.
      std::optional<Instant> deadline;
      if (active_ || ahead_) deadline = deps_.clock->monotonic() + kTurn;
      auto job = channel.wait(deadline, closed);
      if (job)
        (*job)(*this);
      else if (closed)
        break;
    }
    ahead_.reset();
    finalize(true);
    channel.end();
  }

  void listen_ahead(const Uuid& id) {
    ahead_.reset();
    if (active_ || refusing_starts()) return;
    auto microphone = choose_microphone();
    if (!microphone) return;
    auto opened = open_stream(microphone->first, microphone->second);
    if (!opened) return;
    mark(id, RecorderMark::capture_started);
    ahead_.emplace(ListeningAhead{id, std::move(*opened), {}, deps_.clock->monotonic()});
  }

  void drop_ahead(const Uuid& id) {
    if (ahead_ && ahead_->id == id) ahead_.reset();
  }

  std::expected<RecorderStatus, std::string> start(const Uuid& id, const std::string& language) {
    if (refusing_starts()) return std::unexpected(kShuttingDown);
    if (active_) return std::unexpected(kAlreadyRecording);
    std::optional<ListeningAhead> ahead;
    if (ahead_ && ahead_->id == id) ahead = std::move(ahead_);
    ahead_.reset();
    std::function<void()> release = deps_.hold_engine ? deps_.hold_engine() : nullptr;
    auto give_back = [&] {
      if (release) release();
    };
    if (ahead) return start_with(*ahead, language, std::move(release));
    auto microphone = choose_microphone();
    if (!microphone) return give_back(), std::unexpected(microphone.error());
    const auto& config = microphone->second;
    auto files =
        storage::create_recording(deps_.store, id, language, config.sample_rate, config.channels, *deps_.clock);
    if (!files) return give_back(), std::unexpected(files.error());
    auto opened = open_stream(microphone->first, config);
    if (!opened) {
      (void)storage::finish_prepared_audio(*files, true);
      give_back();
      return std::unexpected(opened.error());
    }
    mark(id, RecorderMark::capture_started);
    auto now = deps_.clock->monotonic();
    begin(ActiveCapture{std::move(*opened), std::move(*files), std::move(release), now, now});
    return status_;
  }

  RecorderStatus stop() {
    finalize(false);
    return status_;
  }

  RecorderStatus stop_capture(const Uuid& id) {
    if (is_active(id)) finalize(false);
    return status_;
  }

  RecorderStatus confirm_drain() {
    ahead_.reset();
    finalize(false);
    if (!status_.drain_confirmed && status_.id) {
      auto loaded = storage::load_recording(deps_.store, *status_.id, false);
      if (loaded && *loaded) {
        const auto& r = **loaded;
        auto path = storage::recording_dir(deps_.store, *status_.id) / storage::kAudioFile;
        auto st = platform::path_info(path);
        if (st && st->size == std::max<std::uint64_t>(r.byte_length, storage::kHeaderBytes) &&
            r.capture_state != storage::kCapturing) {
          status_.drain_confirmed = true;
          status_.error.reset();
          status_.saved_bytes = r.byte_length;
        }
      }
    }
    shutting_down_ = true;
    changed();
    return status_;
  }

  RecorderStatus status() {
    if (active_ && level_samples_ > 0) {
      status_.rms = static_cast<float>(std::sqrt(level_sum_squares_ / double(level_samples_)));
      status_.peak = level_peak_;
      ++status_.level_sequence;
      level_samples_ = 0;
      level_sum_squares_ = 0;
      level_peak_ = 0;
    }
    return status_;
  }

  void on_status_change(std::function<void()> changed) { changed_ = std::move(changed); }

  std::expected<storage::PreparedSnapshot, std::string> prepared_preview(const Uuid& id) {
    if (!active_ || active_->files.recording.id != id) return std::unexpected(kPreviewUnavailable);
    auto snapshot = storage::read_prepared_pcm(active_->files);
    if (!snapshot) return std::unexpected(kPreviewUnavailable);
    return *snapshot;
  }

  std::expected<std::optional<storage::Recording>, std::string> load_recording(const Uuid& id) {
    return storage::load_recording(deps_.store, id, is_active(id));
  }

  std::expected<void, std::string> delete_recording(const Uuid& id) {
    if (is_active(id)) return std::unexpected(kStopBeforeDelete);
    return storage::delete_recording_files(deps_.store, id);
  }

  std::expected<MicrophoneState, std::string> list_microphones() {
    return enumerate_microphones(deps_.capture, deps_.store.root);
  }

  std::expected<MicrophoneState, std::string> select_microphone(const std::optional<std::string>& device_id) {
    if (active_) return std::unexpected(kStopBeforeMicrophone);
    if (device_id) {
      if (auto device = resolve_microphone(deps_.capture, device_id); !device) return std::unexpected(device.error());
    }
    auto current = read_microphone_choice(deps_.store.root);
    Selection choice{device_id, current ? current->prefer_built_in : false};
    if (auto written = write_microphone_choice(deps_.store.root, choice); !written)
      return std::unexpected(written.error());
    return enumerate_microphones(deps_.capture, deps_.store.root);
  }

 private:
  bool is_active(const Uuid& id) const { return active_ && active_->files.recording.id == id; }

  // A quit that was abandoned (or a failed update) clears the quitting flag: recording works again.
  bool refusing_starts() const { return shutting_down_ && (!deps_.quitting || deps_.quitting()); }

  std::expected<std::pair<platform::AudioDevice, platform::StreamConfig>, std::string> choose_microphone() {
    auto choice = read_microphone_choice(deps_.store.root);
    if (!choice) return std::unexpected(choice.error());
    auto device = resolve_microphone(deps_.capture, choice->device_id);
    if (!device) return std::unexpected(device.error());
    auto config = deps_.capture->default_config(*device);
    if (!config) return std::unexpected(kCannotOpenMicrophone);
    return std::pair{std::move(*device), *config};
  }

  std::expected<OpenMicrophone, std::string> open_stream(const platform::AudioDevice& device,
                                                         const platform::StreamConfig& config) {
    OpenMicrophone open{config, std::make_shared<AudioChannel>(), nullptr, std::make_shared<std::atomic<bool>>(false)};
    auto stream = build_input_stream(*deps_.capture, device, config, open.audio, open.stopped);
    if (!stream) return std::unexpected(stream.error());
    if (!(*stream)->start()) return std::unexpected(kCannotStartMicrophone);
    open.stream = std::move(*stream);
    return open;
  }

  // The capture begins with what the microphone heard since the press; its elapsed time too.
  std::expected<RecorderStatus, std::string> start_with(ListeningAhead& ahead, const std::string& language,
                                                        std::function<void()> release) {
    const auto& config = ahead.microphone.config;
    auto files =
        storage::create_recording(deps_.store, ahead.id, language, config.sample_rate, config.channels, *deps_.clock);
    if (!files) {
      if (release) release();
      return std::unexpected(files.error());
    }
    ActiveCapture capture{std::move(ahead.microphone), std::move(*files), std::move(release), ahead.opened_at,
                          deps_.clock->monotonic()};
    capture.first_audio_seen = ahead.first_audio_seen;
    begin(std::move(capture));
    (void)keep(ahead.kept);
    return status_;
  }

  void begin(ActiveCapture capture) {
    active_.emplace(std::move(capture));
    level_samples_ = 0;
    level_sum_squares_ = 0;
    level_peak_ = 0;
    status_ = RecorderStatus{};
    status_.active = true;
    status_.id = active_->files.recording.id;
    changed();
  }

  void changed() {
    if (changed_) changed_();
  }

  // One block of the running capture: metered and written; false when it could not be written.
  bool keep(std::span<const std::int16_t> block) {
    auto& a = *active_;
    if (!a.first_audio_seen && has_sound(block)) {
      a.first_audio_seen = true;
      mark(a.files.recording.id, RecorderMark::first_audio);
    }
    meter(block);
    if (storage::append_capture_audio(a.files, block)) return true;
    a.microphone.stopped->store(true);
    return false;
  }

  // Listening ahead: what was heard is kept until the start, the bound or the stream's end.
  void listen_turn() {
    auto& a = *ahead_;
    while (auto block = a.microphone.audio->try_receive()) {
      if (!a.first_audio_seen && has_sound(*block)) {
        a.first_audio_seen = true;
        mark(a.id, RecorderMark::first_audio);
      }
      a.kept.insert(a.kept.end(), block->begin(), block->end());
    }
    const auto& config = a.microphone.config;
    const auto limit = std::size_t(config.sample_rate) * config.channels * kListenAheadLimit.count();
    if (a.microphone.stopped->load() || a.kept.size() > limit ||
        deps_.clock->monotonic() - a.opened_at >= kListenAheadLimit)
      ahead_.reset();
  }

  void mark(const Uuid& id, RecorderMark what) {
    if (deps_.mark) deps_.mark(id, what);
  }

  void meter(std::span<const std::int16_t> block) {
    for (auto s : block) {
      float x = float(s) / 32768.0f;
      level_sum_squares_ += double(x) * double(x);
      level_peak_ = std::max(level_peak_, std::abs(x));
    }
    level_samples_ += block.size();
  }

  void turn() {
    auto& a = *active_;
    while (auto block = a.microphone.audio->try_receive())
      if (!keep(*block)) break;
    auto now = deps_.clock->monotonic();
    status_.elapsed = whole_ms(now - a.started_at);
    if (!status_.listening) {
      bool two_seconds = now - a.started_at >= 2s;
      status_.listening = a.first_audio_seen || two_seconds;
      if (status_.listening && !a.first_audio_seen) mark(a.files.recording.id, RecorderMark::listening_without_audio);
    }
    if (now - a.last_save >= 1s) {
      if (!storage::write_recording_metadata(a.files)) a.microphone.stopped->store(true);
      status_.saved_bytes = a.files.recording.byte_length;
      a.last_save = now;
    }
    if (a.microphone.stopped->load()) {
      status_.error = kInterruptedSaved;
      finalize(true);
    }
  }

  void finalize(bool interrupted) {
    status_.active = false;
    status_.listening = false;
    status_.rms = 0;
    status_.peak = 0;
    if (!active_) return;
    auto a = std::move(*active_);
    active_.reset();
    a.microphone.stream.reset();  // no callback runs after this
    interrupted = interrupted || a.microphone.stopped->load();
    if (!interrupted) {
      while (auto block = a.microphone.audio->try_receive()) {
        if (!storage::append_capture_audio(a.files, *block)) {
          interrupted = true;
          break;
        }
      }
    }
    bool saved = storage::finish_prepared_audio(a.files, interrupted).has_value();
    status_.drain_confirmed = saved;
    if (!saved)
      status_.error = kFinalSaveFailed;
    else if (interrupted && !status_.error)
      status_.error = kCaptureInterrupted;
    status_.elapsed = a.files.recording.duration_ms;
    status_.saved_bytes = a.files.recording.byte_length;
    if (a.engine_release) a.engine_release();
    changed();
  }

  RecorderDeps deps_;
  std::function<void()> changed_;
  RecorderStatus status_;
  std::optional<ActiveCapture> active_;
  std::optional<ListeningAhead> ahead_;
  std::uint64_t level_samples_{0};
  double level_sum_squares_{0};
  float level_peak_{0};
  bool shutting_down_{false};
};

}  // namespace

// The sender: the last handle copy to go closes the channel.
class RecorderQueue {
 public:
  explicit RecorderQueue(std::shared_ptr<Channel> channel) : channel(std::move(channel)) {}
  ~RecorderQueue() { channel->senders_gone(); }
  std::shared_ptr<Channel> channel;
};

json::Value RecorderStatus::to_json() const {
  json::Value out = json::Value::object();
  out["active"] = active;
  out["id"] = id ? json::Value(id->str()) : json::Value(nullptr);
  out["elapsed"] = elapsed;
  out["saved_bytes"] = saved_bytes;
  out["error"] = error ? json::Value(*error) : json::Value(nullptr);
  out["rms"] = rms;
  out["peak"] = peak;
  out["level_sequence"] = level_sequence;
  out["drain_confirmed"] = drain_confirmed;
  out["listening"] = listening;
  return out;
}

template <class T, class Body>
std::expected<T, std::string> RecorderHandle::request(Body body) const {
  auto reply = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto answer = reply->get_future();
  Job job = [reply, body = std::move(body)](Recorder& r) { reply->set_value(body(r)); };
  if (!queue_ || !queue_->channel->push(std::move(job))) return std::unexpected(kRecorderGone);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(kRecorderGone);  // the thread ended with the command unanswered
  }
}

std::expected<storage::PreparedSnapshot, std::string> RecorderHandle::prepared_preview(const Uuid& id) const {
  return request<storage::PreparedSnapshot>([id](Recorder& r) { return r.prepared_preview(id); });
}
std::expected<MicrophoneState, std::string> RecorderHandle::list_microphones() const {
  return request<MicrophoneState>([](Recorder& r) { return r.list_microphones(); });
}
std::expected<MicrophoneState, std::string> RecorderHandle::select_microphone(
    std::optional<std::string> device_id) const {
  return request<MicrophoneState>([device_id](Recorder& r) { return r.select_microphone(device_id); });
}
std::expected<MicrophoneState, std::string> RecorderHandle::prefer_built_in(bool) const {
  return request<MicrophoneState>(
      [](Recorder&) -> std::expected<MicrophoneState, std::string> { return std::unexpected(kMacOnly); });
}
template <class Body>
void RecorderHandle::post(Body body) const {
  if (queue_) queue_->channel->push([body = std::move(body)](Recorder& r) { body(r); });
}

void RecorderHandle::listen_ahead(const Uuid& id) const {
  post([id](Recorder& r) { r.listen_ahead(id); });
}
void RecorderHandle::drop_ahead(const Uuid& id) const {
  post([id](Recorder& r) { r.drop_ahead(id); });
}
std::expected<RecorderStatus, std::string> RecorderHandle::start(const Uuid& id, std::string language) const {
  return request<RecorderStatus>([id, language](Recorder& r) { return r.start(id, language); });
}
std::expected<RecorderStatus, std::string> RecorderHandle::stop() const {
  return request<RecorderStatus>([](Recorder& r) -> std::expected<RecorderStatus, std::string> { return r.stop(); });
}
std::expected<RecorderStatus, std::string> RecorderHandle::stop_capture(const Uuid& id) const {
  return request<RecorderStatus>(
      [id](Recorder& r) -> std::expected<RecorderStatus, std::string> { return r.stop_capture(id); });
}
std::expected<RecorderStatus, std::string> RecorderHandle::confirm_drain() const {
  return request<RecorderStatus>(
      [](Recorder& r) -> std::expected<RecorderStatus, std::string> { return r.confirm_drain(); });
}
std::expected<RecorderStatus, std::string> RecorderHandle::status() const {
  return request<RecorderStatus>([](Recorder& r) -> std::expected<RecorderStatus, std::string> { return r.status(); });
}
void RecorderHandle::on_status_change(std::function<void()> changed) const {
  post([changed = std::move(changed)](Recorder& r) { r.on_status_change(changed); });
}
std::expected<std::optional<storage::Recording>, std::string> RecorderHandle::load_recording(const Uuid& id) const {
  return request<std::optional<storage::Recording>>([id](Recorder& r) { return r.load_recording(id); });
}
std::expected<void, std::string> RecorderHandle::delete_recording(const Uuid& id) const {
  return request<void>([id](Recorder& r) { return r.delete_recording(id); });
}

RecorderHandle spawn_native_recorder(RecorderDeps deps) {
  auto channel = std::make_shared<Channel>();
  RecorderHandle handle;
  handle.store_ = deps.store;
  handle.queue_ = std::make_shared<RecorderQueue>(channel);
  std::thread([channel, deps = std::move(deps)]() mutable {
    Recorder recorder(std::move(deps));
    recorder.run(*channel);
  }).detach();
  return handle;
}

}  // namespace quorin::desktop
