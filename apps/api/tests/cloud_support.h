#pragma once
// Fixtures of the cloud provider tests: WAV audio, saved recordings in a temporary folder, and
// members pointed at the loopback fake with a key the test can change.
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_fake.h"
#include "http_client.h"
#include "lib/crypto.h"
#include "providers/cloud/cloud_provider.h"
#include "recordings_support.h"

namespace quorin::api::testing {

namespace cloud = quorin::api::cloud;
using fakes::CloudFake;
using fakes::Endpoint;
using fakes::Scripted;
using quorin::testing::TempDir;

inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A RIFF/WAVE file of 16-bit PCM.
inline std::string wav_file(std::uint32_t rate, std::uint16_t channels, const std::vector<std::int16_t>& samples,
                            std::uint16_t bits = 16, std::uint16_t tag = 1) {
  std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  std::string out = "RIFF";
  put_le(out, 36 + data.size(), 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, tag, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, std::uint64_t{rate} * channels * bits / 8, 4);
  put_le(out, channels * bits / 8, 2);
  put_le(out, bits, 2);
  out += "data";
  put_le(out, data.size(), 4);
  return out + data;
}

inline std::vector<std::int16_t> ramp(std::size_t n, int step = 7) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((static_cast<int>(i) * step) % 20000 - 10000);
  return s;
}

// Bytes that start with an MPEG audio ID3 marker: sent as they are, never converted.
inline std::string mp3_bytes(std::size_t n, unsigned seed = 3) {
  // A random block of prime length repeated: cheap for large sizes, never aligned with chunks.
  const std::string block = random_bytes(std::min<std::size_t>(n, 65521), seed);
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; i += block.size())
    std::memcpy(b.data() + i, block.data(), std::min(block.size(), n - i));
  if (n >= 3) std::memcpy(b.data(), "ID3", 3);
  return b;
}

// A saved recording: its audio written in its own folder as "audio".
inline RecordingAudioSource saved_recording(const fs::path& folder, std::string_view bytes,
                                            std::string mime = "audio/mpeg") {
  fs::create_directories(folder);
  write_bytes(folder / "audio", bytes);
  RecordingAudioSource s;
  s.metadata = metadata_for(bytes.size());
  s.metadata.mime_type = std::move(mime);
  s.audio_path = folder / "audio";
  return s;
}

inline TranscriptionOptions speech_options(ProviderId provider, std::string model,
                                           InputLanguage language = InputLanguage::en,
                                           std::vector<std::string> hints = {}) {
  TranscriptionOptions o;
  o.selection = ModelSelection{provider, std::move(model)};
  o.input_language = language;
  o.vocabulary.hints = std::move(hints);
  return o;
}

inline std::string default_model(ProviderId p) {
  return p == ProviderId::openai   ? "whisper-1"
         : p == ProviderId::gemini ? "gemini-3.8-flash"
                                   : "grok-voice-transcribe-2.0";
}

inline std::string api_path(ProviderId p) { return p == ProviderId::gemini ? "/v1beta" : "/v1"; }

// A key the test can replace or remove while members use it.
struct TestKeys {
  std::mutex m;
  std::optional<std::string> key{"sk-test-key"};
  void set(std::optional<std::string> k) {
    std::lock_guard l(m);
    key = std::move(k);
  }
  cloud::KeySource source() {
    return [this](ProviderId) {
      std::lock_guard l(m);
      return key;
    };
  }
};

// Waits recorded instead of slept.
struct RecordedWaits {
  std::vector<std::chrono::milliseconds> waits;
  cloud::PollWait fn() {
    return [this](std::chrono::milliseconds d, const cloud::CallLimits&) {
      waits.push_back(d);
      return true;
    };
  }
};

inline std::shared_ptr<cloud::CloudProvider> member_at(const CloudFake& fake, ProviderId p, TestKeys& keys,
                                                       cloud::CloudProviderOptions options = {}) {
  return std::make_shared<cloud::CloudProvider>(p, keys.source(), fake.origin() + api_path(p), std::move(options));
}

inline const fakes::FormField* field(const fakes::RecordedRequest& r, std::string_view name) {
  for (const auto& f : r.fields)
    if (f.name == name) return &f;
  return nullptr;
}

inline std::vector<std::pair<std::string, std::string>> text_fields(const fakes::RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : r.fields) out.emplace_back(f.name, f.filename ? "<file " + *f.filename + ">" : f.value);
  return out;
}

inline bool has_working_files(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".cloud-")) return true;
  return false;
}

// The api-serve program over `dir`, its OpenAI member pointed at the fake with the key "sk-e2e".
struct CloudApiServe {
  std::unique_ptr<quorin::testing::ChildProgram> program;
  unsigned short port{0};

  // A request with the run's token.
  quorin::testing::HttpReply call(boost::beast::http::verb m, const std::string& target, const std::string& body = {},
                                  const std::string& type = "application/json") const {
    return quorin::testing::http_call(port, m, target, {{"x-serve-token", "t0k"}, {"content-type", type}}, body);
  }
  // Saves a recording through the one-shot upload; answers the reply.
  quorin::testing::HttpReply upload(const RecordingMetadata& metadata, const std::string& audio) const {
    json::Writer w;
    metadata.write(w);
    std::string form = "--B\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" + envelope_json(w.str()) +
                       "\r\n--B\r\nContent-Disposition: form-data; name=\"audio\"\r\n\r\n" + audio + "\r\n--B--\r\n";
    return call(boost::beast::http::verb::post, "/api/v1/recordings", form, "multipart/form-data; boundary=B");
  }
};
inline CloudApiServe start_cloud_api_serve(const fs::path& dir, const CloudFake& fake) {
  CloudApiServe serve;
  serve.program = std::make_unique<quorin::testing::ChildProgram>(
      QUORIN_BINARY_DIR "/tools/api-serve/api-serve", std::vector<std::string>{"--port", "0"},
      std::vector<std::pair<std::string, std::string>>{{"QUORIN_SERVE_TOKEN", "t0k"},
                                                       {"QUORIN_DATA_DIR", (dir / "Data").string()},
                                                       {"QUORIN_STATE_DIR", (dir / "State").string()},
                                                       {"OPENAI_API_KEY", "sk-e2e"},
                                                       {"QUORIN_OPENAI_BASE_URL", fake.origin()}});
  auto line = serve.program->read_line();
  if (line.starts_with("listening on 127.0.0.1:"))
    serve.port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  return serve;
}

}  // namespace quorin::api::testing
