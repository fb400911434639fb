#include "pulse/pulse_audio_capture.h"

#include <pulse/pulseaudio.h>

#include <mutex>

namespace quorin::platform::linux_desktop {

namespace {

constexpr const char* kNoServer = "The sound server is not reachable.";

// Holds the main loop's lock for one scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

struct SourceEntry {
  AudioDevice device;
  pa_sample_spec spec{};
  bool monitor{false};
};

// The format the stream asks for, and what the caller is told it is. Formats the recorder has no
// rule for are asked in a wider one the server converts to.
std::pair<pa_sample_format_t, SampleFormat> stream_format(pa_sample_format_t source) {
  switch (source) {
    case PA_SAMPLE_U8:
      return {PA_SAMPLE_U8, SampleFormat::u8};
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return {PA_SAMPLE_FLOAT32LE, SampleFormat::f32};
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return {PA_SAMPLE_S32LE, SampleFormat::i32};
    default:
      return {PA_SAMPLE_S16LE, SampleFormat::i16};
  }
}

pa_sample_format_t pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::u8:
      return PA_SAMPLE_U8;
    case SampleFormat::f32:
      return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::i32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::i16:
      return PA_SAMPLE_S16LE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

class PulseStream final : public InputStream {
 public:
  PulseStream(pa_threaded_mainloop* loop, pa_stream* stream, InputCallbacks callbacks)
      : loop_(loop), stream_(stream), callbacks_(std::move(callbacks)) {
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
  }
  ~PulseStream() override {
    LoopLock lock(loop_);
    // No callback may run once this returns.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  std::expected<void, std::string> start() override {
    LoopLock lock(loop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected("The record stream is not ready.");
    pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
    if (!op) return std::unexpected(pa_strerror(pa_context_errno(pa_stream_get_context(stream_))));
    pa_operation_unref(op);
    return {};
  }

 private:
  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        self->fail("The record stream could not be read.");
        return;
      }
      if (bytes == 0) break;
      // A hole (data lost by the server) is passed over; the recorder sees only real samples.
      if (data && self->callbacks_.on_data)
        self->callbacks_.on_data(std::span<const std::byte>(static_cast<const std::byte*>(data), bytes));
      pa_stream_drop(s);
    }
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    auto state = pa_stream_get_state(s);
    // A source that goes away kills its streams (they are never moved elsewhere).
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->fail("The microphone went away.");
  }

  void fail(std::string message) {
    if (callbacks_.on_error) callbacks_.on_error(std::move(message));
  }

  pa_threaded_mainloop* loop_;
  pa_stream* stream_;
  InputCallbacks callbacks_;
};

class PulseCapture final : public AudioCapture {
 public:
  PulseCapture() : loop_(pa_threaded_mainloop_new()) {
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }
  ~PulseCapture() override {
    if (!loop_) return;
    {
      LoopLock lock(loop_);
      drop_context();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  std::expected<std::vector<AudioDevice>, std::string> input_devices() override {
    std::lock_guard calls(calls_);
    auto sources = list_sources();
    if (!sources) return std::unexpected(sources.error());
    std::vector<AudioDevice> devices;
    for (auto& s : *sources)
      if (!s.monitor) devices.push_back(std::move(s.device));
    return devices;
  }

  std::optional<AudioDevice> default_input() override {
    std::lock_guard calls(calls_);
    auto name = default_source_name();
    if (!name) return std::nullopt;
    auto sources = list_sources();
    if (!sources) return std::nullopt;
    for (auto& s : *sources)
      if (s.device.id == *name && !s.monitor) return s.device;
    return std::nullopt;
  }

  std::expected<StreamConfig, std::string> default_config(const AudioDevice& device) override {
    std::lock_guard calls(calls_);
    auto sources = list_sources();
    if (!sources) return std::unexpected(sources.error());
    for (auto& s : *sources) {
      if (s.monitor || s.device != device) continue;
      return StreamConfig{s.spec.rate, static_cast<std::uint16_t>(s.spec.channels),
                          stream_format(s.spec.format).second};
    }
    return std::unexpected("The microphone is gone.");
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const AudioDevice& device,
                                                                              const StreamConfig& config,
                                                                              InputCallbacks callbacks) override {
    std::lock_guard calls(calls_);
    pa_sample_spec spec{pulse_format(config.format), config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected("Unsupported record format.");
    if (!loop_) return std::unexpected(kNoServer);
    LoopLock lock(loop_);
    if (!connect()) return std::unexpected(kNoServer);
    pa_stream* stream = pa_stream_new(context_, "Dictation", &spec, nullptr);
    if (!stream) return std::unexpected(pa_strerror(pa_context_errno(context_)));
    pa_stream_set_state_callback(stream, &PulseCapture::signal_stream, loop_);
    // Blocks of about 20 ms keep levels lively; the default would be seconds long.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, device.id.c_str(), &attr, flags) < 0) {
      pa_stream_unref(stream);
      return std::unexpected(pa_strerror(pa_context_errno(context_)));
    }
    for (;;) {
      auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        std::string error = pa_strerror(pa_context_errno(context_));
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return std::unexpected(error);
      }
      pa_threaded_mainloop_wait(loop_);
    }
    return std::make_unique<PulseStream>(loop_, stream, std::move(callbacks));
  }

 private:
  static void signal_stream(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void signal_context(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  // With the loop locked: a ready context, made again when the server went away.
  bool connect() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    drop_context();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quorin");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseCapture::signal_context, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
      drop_context();
      return false;
    }
    for (;;) {
      auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        drop_context();
        return false;
      }
      pa_threaded_mainloop_wait(loop_);
    }
  }

  void drop_context() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // Runs one query to its end with the loop locked; false when the server did not answer.
  template <class Start>
  bool run(Start start) {
    pa_operation* op = start();
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

  struct SourceQuery {
    pa_threaded_mainloop* loop;
    std::vector<SourceEntry> sources;
  };

  std::expected<std::vector<SourceEntry>, std::string> list_sources() {
    if (!loop_) return std::unexpected(kNoServer);
    LoopLock lock(loop_);
    if (!connect()) return std::unexpected(kNoServer);
    SourceQuery query{loop_, {}};
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      auto* q = static_cast<SourceQuery*>(user);
      if (eol == 0 && info) {
        // The description is the name people know the device by.
        std::string name = info->description ? info->description : (info->name ? info->name : "");
        q->sources.push_back(
            {{info->name ? info->name : "", name}, info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX});
      }
      if (eol != 0) pa_threaded_mainloop_signal(q->loop, 0);
    };
    if (!run([&] { return pa_context_get_source_info_list(context_, on_source, &query); }))
      return std::unexpected(kNoServer);
    return std::move(query.sources);
  }

  struct ServerQuery {
    pa_threaded_mainloop* loop;
    std::optional<std::string> default_source;
  };

  std::optional<std::string> default_source_name() {
    if (!loop_) return std::nullopt;
    LoopLock lock(loop_);
    if (!connect()) return std::nullopt;
    ServerQuery query{loop_, std::nullopt};
    auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
      auto* q = static_cast<ServerQuery*>(user);
      if (info && info->default_source_name) q->default_source = info->default_source_name;
      pa_threaded_mainloop_signal(q->loop, 0);
    };
    if (!run([&] { return pa_context_get_server_info(context_, on_server, &query); })) return std::nullopt;
    return query.default_source;
  }

  std::mutex calls_;  // one query at a time: they share the context
  pa_threaded_mainloop* loop_;
  pa_context* context_{nullptr};
};

}  // namespace

std::unique_ptr<AudioCapture> make_pulse_audio_capture() { return std::make_unique<PulseCapture>(); }

}  // namespace quorin::platform::linux_desktop
