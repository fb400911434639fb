#pragma once
// A self-hosted speech engine on loopback for the local recognition tests, a scripted
// voice-activity detector and PCM builders.
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "cloud_support.h"
#include "local_stt/client.h"
#include "local_stt/speech.h"
#include "loopback_server.h"

namespace quorin::api::testing {

// Probabilities given frame by frame in order; after the script, `rest`.
class ScriptedVad final : public VoiceActivityDetector {
 public:
  ScriptedVad(std::vector<float> script, float rest) : script_(std::move(script)), rest_(rest) {}
  float probability(std::span<const std::int16_t, kVadFrameSamples>) override {
    return next_ < script_.size() ? script_[next_++] : rest_;
  }

 private:
  std::vector<float> script_;
  float rest_;
  std::size_t next_{0};
};

inline VadFactory scripted_vad(std::vector<float> script, float rest = 0.0F) {
  return [script, rest] { return std::make_unique<ScriptedVad>(script, rest); };
}
// A detector that judges each frame by its loudness alone: loud frames are speech.
inline VadFactory loudness_vad() {
  struct Loud final : VoiceActivityDetector {
    float probability(std::span<const std::int16_t, kVadFrameSamples> f) override {
      double sum = 0;
      for (auto s : f) sum += double(s) * s;
      return sum / kVadFrameSamples > 1.0e6 ? 0.9F : 0.0F;
    }
  };
  return [] { return std::make_unique<Loud>(); };
}

// PCM builders: 32 bytes per millisecond.
inline std::string pcm_silence(std::uint64_t bytes) { return std::string(bytes, '\0'); }
inline std::string pcm_of(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}
inline std::string pcm_tone(std::uint64_t bytes, double hz = 220.0, double amplitude = 8000.0) {
  std::vector<std::int16_t> s(bytes / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0));
  return pcm_of(s);
}
// Quiet noise below every quiet threshold (RMS about 5), without a pitch.
inline std::string pcm_hiss(std::uint64_t bytes, unsigned seed = 1) {
  std::vector<std::int16_t> s(bytes / 2);
  unsigned x = seed * 2654435761u + 1;
  for (auto& v : s) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<std::int16_t>(static_cast<int>((x >> 16) % 17) - 8);
  }
  return pcm_of(s);
}

// Fourteen seconds of 16 kHz audio: two of tone, ten of silence, two of tone. Trimmed, the pause
// keeps half a second on each side, so the engine receives the WAV of kLongPauseTrimmedWav bytes.
inline std::string wav_with_a_long_pause() {
  std::string pcm = pcm_tone(64'000) + pcm_silence(320'000) + pcm_tone(64'000);
  std::vector<std::int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), pcm.size());
  return wav_file(16'000, 1, samples);
}
inline constexpr std::uint64_t kLongPauseTrimmedWav = 44 + 64'000 + 32'000 + 64'000;

// One recognition request as the engine received it.
struct EngineRequest {
  std::map<std::string, std::string> fields;
  std::string wav;
};

// A self-hosted engine: "/health" and "/inference" on loopback, replies scripted by the test.
class FakeEngine {
 public:
  FakeEngine() : server_([this](Request& r) { return handle(r); }, std::nullopt) { server_.start(); }
  std::string url() const { return server_.base_url() + "/inference"; }

  void set_health(unsigned status, std::string body) {
    std::lock_guard lock(m_);
    health_ = {status, std::move(body)};
  }
  // Texts answered in turn; the last one repeats.
  void set_texts(std::vector<std::string> texts) {
    std::lock_guard lock(m_);
    texts_ = std::deque<std::string>(texts.begin(), texts.end());
  }
  void set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_);
    delay_ = delay;
  }
  void set_inference_status(unsigned status) {
    std::lock_guard lock(m_);
    inference_status_ = status;
  }
  std::vector<EngineRequest> requests() const {
    std::lock_guard lock(m_);
    return requests_;
  }
  int health_checks() const {
    std::lock_guard lock(m_);
    return health_checks_;
  }
  int finalizes() const {
    std::lock_guard lock(m_);
    return finalizes_;
  }

 private:
  Response handle(Request& r) {
    auto body = read_body(r, 256u << 20).value_or(std::string());
    if (r.path() == "/inference") {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(m_);
        requests_.push_back(parse_form(std::string(r.header(http::field::content_type)), body));
        delay = delay_;
      }
      std::this_thread::sleep_for(delay);
    }
    std::lock_guard lock(m_);
    if (r.path() == "/health") {
      ++health_checks_;
      Response reply(health_.first, health_.second);
      return reply;
    }
    if (r.path() == "/quorin/finalize") {
      ++finalizes_;
      return Response(200);
    }
    if (inference_status_ != 200) return Response(inference_status_, "{}");
    std::string text = texts_.empty() ? "engine text" : texts_.front();
    if (texts_.size() > 1) texts_.pop_front();
    return Response(200, nlohmann::json{{"text", text}}.dump());
  }

  static EngineRequest parse_form(const std::string& type, const std::string& body) {
    EngineRequest out;
    std::string delimiter = "--" + type.substr(type.find("boundary=") + 9);
    std::size_t at = 0;
    while ((at = body.find(delimiter, at)) != std::string::npos) {
      at += delimiter.size();
      auto name_at = body.find("name=\"", at);
      auto head_end = body.find("\r\n\r\n", at);
      if (name_at == std::string::npos || head_end == std::string::npos) break;
      auto name = body.substr(name_at + 6, body.find('"', name_at + 6) - name_at - 6);
      auto next = body.find("\r\n" + delimiter, head_end);
      auto value = body.substr(head_end + 4, next - head_end - 4);
      if (name == "file")
        out.wav = value;
      else
        out.fields[name] = value;
      at = next;
    }
    return out;
  }

  mutable std::mutex m_;
  std::pair<unsigned, std::string> health_{200, R"({"status":"ok"})"};
  std::deque<std::string> texts_;
  unsigned inference_status_{200};
  std::chrono::milliseconds delay_{0};
  std::vector<EngineRequest> requests_;
  int health_checks_{0};
  int finalizes_{0};
  quorin::tools::LoopbackServer server_;
};

// A self-hosted configuration over real model and converter files in `dir`.
inline LocalConfig self_hosted_config(const quorin::testing::TempDir& dir, const std::string& url,
                                      std::string model = "whisper-tiny") {
  write_bytes(dir.path() / "model.bin", "weights");
  LocalConfig c;
  c.url = url;
  c.model = std::move(model);
  c.model_path = dir.path() / "model.bin";
  c.ffmpeg = "/usr/bin/ffmpeg";
  return c;
}

}  // namespace quorin::api::testing
