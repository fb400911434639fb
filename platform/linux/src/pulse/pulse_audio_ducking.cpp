#include "pulse/pulse_audio_ducking.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace quorin::platform::linux_desktop {

namespace {

constexpr const char* kPrefix = "sink-input-";

class PulseDucking final : public AudioDucking {
 public:
  ~PulseDucking() override { disconnect(); }

  std::expected<std::vector<PlaybackSession>, std::string> sessions() override {
    if (!connect()) return std::unexpected("The sound server is not reachable.");
    struct Listing {
      std::vector<PlaybackSession> sessions;
      std::vector<pa_cvolume> volumes;
      bool done{false};
    } listing;
    auto* op = pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          auto* l = static_cast<Listing*>(data);
          if (eol) {
            l->done = true;
            return;
          }
          const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
          if (pid && std::atoi(pid) == ::getpid()) return;  // the program's own sound
          float volume = static_cast<float>(pa_cvolume_max(&info->volume)) / PA_VOLUME_NORM;
          l->sessions.push_back({kPrefix + std::to_string(info->index), volume});
        },
        &listing);
    if (!wait(op, listing.done)) return std::unexpected("The sound server did not list its streams.");
    return listing.sessions;
  }

  std::expected<void, std::string> set_volume(const std::string& session_id, float volume) override {
    if (!session_id.starts_with(kPrefix)) return std::unexpected("Unknown audio session.");
    if (!connect()) return std::unexpected("The sound server is not reachable.");
    std::uint32_t index = 0;
    const std::string_view digits = std::string_view(session_id).substr(std::string_view(kPrefix).size());
    if (std::from_chars(digits.data(), digits.data() + digits.size(), index).ptr != digits.data() + digits.size())
      return std::unexpected("Unknown audio session.");
    // The stream's channel count, so every channel gets the one level.
    struct Info {
      std::uint8_t channels{0};
      bool done{false};
    } info;
    auto* op = pa_context_get_sink_input_info(
        context_, index,
        [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
          auto* s = static_cast<Info*>(data);
          if (eol)
            s->done = true;
          else if (i)
            s->channels = i->volume.channels;
        },
        &info);
    if (!wait(op, info.done) || info.channels == 0) return std::unexpected("The audio session has ended.");
    pa_cvolume level;
    pa_cvolume_set(&level, info.channels, static_cast<pa_volume_t>(volume * PA_VOLUME_NORM + 0.5f));
    struct Result {
      bool ok{false}, done{false};
    } result;
    op = pa_context_set_sink_input_volume(
        context_, index, &level,
        [](pa_context*, int success, void* data) {
          auto* r = static_cast<Result*>(data);
          r->ok = success != 0;
          r->done = true;
        },
        &result);
    if (!wait(op, result.done) || !result.ok) return std::unexpected("The audio session's volume could not be set.");
    return {};
  }

 private:
  bool connect() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    disconnect();
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Velloran Dictate ducking");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return disconnect();
    for (;;) {
      auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return disconnect();
    }
  }
  bool disconnect() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_) pa_mainloop_free(loop_);
    loop_ = nullptr;
    return false;
  }
  // Runs the loop until the operation's callback has set `done`.
  bool wait(pa_operation* op, const bool& done) {
    if (!op) return false;
    while (!done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
    pa_operation_unref(op);
    return done;
  }

  pa_mainloop* loop_{nullptr};
  pa_context* context_{nullptr};
};

}  // namespace

std::unique_ptr<AudioDucking> make_pulse_audio_ducking() { return std::make_unique<PulseDucking>(); }

}  // namespace quorin::platform::linux_desktop
