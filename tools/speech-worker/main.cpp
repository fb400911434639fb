// The speech worker ("whisper-server"): one model, loaded with whisper.cpp, served to the
// program alone over 127.0.0.1 with the per-start secrets it reads from standard input.
// whisper.cpp's own log lines go to standard error, where the program looks for its evidence.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <quorin/audio/wav.h>
#include <whisper.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "protocol.h"

namespace {

using quorin::worker::RecognitionForm;
using quorin::worker::WorkerFailure;

class WhisperBackend final : public quorin::worker::WorkerBackend {
 public:
  explicit WhisperBackend(quorin::worker::WorkerArgs args) : args_(std::move(args)) {}
  ~WhisperBackend() override {
    if (ctx_) whisper_free(ctx_);
  }

  bool load() {
    auto params = whisper_context_default_params();
    params.use_gpu = !args_.no_gpu;
    whisper_context* ctx = whisper_init_from_file_with_params(args_.model.c_str(), params);
    if (!ctx) return false;
    {
      std::lock_guard lock(m_);
      ctx_ = ctx;
    }
    loaded_ = true;
    return true;
  }

  std::pair<unsigned, std::string> health() override {
    if (!loaded_) return {503, R"({"status":"loading model"})"};
    return {200, R"({"status":"ok","quorin_protocol":1,"warm":true})"};
  }

  quorin::Result<std::string, WorkerFailure> recognize(const RecognitionForm& form) override {
    if (!loaded_) return std::unexpected(WorkerFailure{503, "The model is still loading."});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(form.wav.data());
    auto wav = quorin::audio::parse_wav({bytes, form.wav.size()});
    if (!wav || wav->sample_rate != 16000 || wav->channels != 1 || wav->data.size() % 2 != 0)
      return std::unexpected(WorkerFailure{400, "Audio must be 16 kHz mono 16-bit PCM WAV."});
    std::vector<float> samples(wav->data.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      auto s = static_cast<std::int16_t>(wav->data[2 * i] | (wav->data[2 * i + 1] << 8));
      samples[i] = static_cast<float>(s) / 32768.0f;
    }

    std::lock_guard lock(m_);
    int beam = std::atoi(form.field("beam_size", "-1").c_str());
    auto params = whisper_full_default_params(beam > 1 ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
    if (beam > 1) params.beam_search.beam_size = beam;
    params.greedy.best_of = std::max(1, std::atoi(form.field("best_of", "2").c_str()));
    params.n_threads = args_.threads;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    params.translate = form.field("translate") == "true";
    params.no_timestamps = form.field("no_timestamps") == "true";
    params.audio_ctx = std::atoi(form.field("audio_ctx", "0").c_str());
    params.temperature = std::strtof(form.field("temperature", "0.0").c_str(), nullptr);
    params.temperature_inc = std::strtof(form.field("temperature_inc", "0.2").c_str(), nullptr);
    std::string prompt = form.field("prompt");
    params.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
    std::string language = form.field("language", args_.language);
    if (!whisper_is_multilingual(ctx_)) language = "en";
    if (language != "auto" && whisper_lang_id(language.c_str()) < 0) language = "auto";
    params.language = language.c_str();
    params.detect_language = false;
    if (whisper_full(ctx_, params, samples.data(), static_cast<int>(samples.size())) != 0)
      return std::unexpected(WorkerFailure{500, "Recognition failed."});
    std::string text;
    int n = whisper_full_n_segments(ctx_);
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += '\n';
      text += whisper_full_get_segment_text(ctx_, i);
    }
    return text;
  }

 private:
  quorin::worker::WorkerArgs args_;
  std::mutex m_;  // whisper_full uses the context's one state
  whisper_context* ctx_{nullptr};
  std::atomic<bool> loaded_{false};
};

}  // namespace

int main(int argc, char** argv) {
  auto start = quorin::worker::begin_worker(argc, argv);
  if (!start) return 2;
  const auto* args = &start->args;
  const auto* secrets = &start->secrets;
  WhisperBackend backend(*args);
  try {
    quorin::tools::LoopbackServer server(quorin::worker::worker_handler(*secrets, backend), std::nullopt, args->port);
    server.start();
    quorin::worker::announce_listener(server.port());
    if (!backend.load()) {
      std::fprintf(stderr, "whisper-server: the model could not be loaded\n");
      return 1;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whisper-server: %s\n", e.what());
    return 1;
  }
}
