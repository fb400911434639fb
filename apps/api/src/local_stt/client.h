#pragma once
// The local recognition client: the service's one handle on speech recognition on the machine.
// It fronts the managed engine, a self-hosted engine configured from the environment, or no
// engine; turns the engine's state into an endpoint or a user-facing error; and keeps the small
// shared state of health checks, previews and the recognition cache between requests.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/config.h"
#include "lib/crypto.h"
#include "lib/http_client.h"
#include "lib/uuid.h"
#include "local_stt/speech.h"
#include "recordings/audio_source.h"
#include "speech/transcription.h"

namespace quorin::api {

class LatencyRegistry;

class ManagedRuntime;
struct PreparationTable;

using Digest32 = std::array<std::uint8_t, 32>;
using MonotonicInstant = std::chrono::steady_clock::time_point;

struct WorkerAuth {
  std::string capability;
  std::string instance_id;
};

// Everything a request to one engine endpoint needs.
struct LocalConfig {
  std::string url;
  std::string model;
  std::filesystem::path model_path;
  std::filesystem::path ffmpeg;
  std::optional<WorkerAuth> auth;  // a managed worker only
  std::chrono::seconds timeout{300};
  std::uint64_t max_audio_bytes{67'108'864};
};

inline constexpr std::chrono::seconds kDefaultLocalTimeout{300};
inline constexpr std::uint64_t kDefaultLocalAudioBytes = 67'108'864;
inline constexpr std::uint64_t kLargestLocalAudioBytes = 1'073'741'824;
inline constexpr std::chrono::seconds kHealthyFor{30};
inline constexpr std::chrono::seconds kRecentFor{600};

// The error values of local recognition.
ApiError local_config_invalid_error();
ApiError local_not_configured_error();
ApiError local_worker_unreachable_error();
ApiError local_timed_out_error();
ApiError local_malformed_output_error();
ApiError local_identity_error();
ApiError local_inference_failed_error(unsigned status);
ApiError audio_conversion_error();
ApiError local_byte_limit_error();
ApiError map_request_error(const HttpFailure& failure);

// The models a self-hosted engine may serve, compared byte for byte; the third built-in model
// is for the managed engine only. The provider list offers no other self-hosted model.
bool is_self_hosted_model(std::string_view model);

// The self-hosted configuration from the QUORIN_LOCAL_STT_ variables of `config`, not yet validated.
std::optional<LocalConfig> local_client_config(const ServiceConfig& config);

// The time limit and audio size of a request to the managed engine.
struct LocalRequestLimits {
  std::chrono::seconds timeout{kDefaultLocalTimeout};
  std::uint64_t max_audio_bytes{kDefaultLocalAudioBytes};
};
// QUORIN_LOCAL_STT_TIMEOUT_SECONDS and QUORIN_LOCAL_STT_MAX_AUDIO_BYTES of `config` where they are
// positive (the audio at most 1 GiB), else the defaults.
LocalRequestLimits managed_request_limits(const ServiceConfig& config);
// The checks a self-hosted configuration must pass. Plain http is accepted for loopback hosts
// only: the audio and its text must not cross a network unencrypted.
ApiResult<void> validate_local_config(const LocalConfig& config);

// The texts of recently recognised windows under their segment keys, and the recordings that
// were recently worked on (the preview memory). Not locked: the client locks it.
class SegmentCache {
 public:
  std::optional<std::string> lookup(const Digest32& key, MonotonicInstant now) const;
  void store(const Uuid& recording, const Digest32& key, std::string text, MonotonicInstant now);
  void note_recording(const Uuid& recording, MonotonicInstant now);
  bool noted_recently(const Uuid& recording, MonotonicInstant now) const;
  std::size_t size() const { return segments_.size(); }

 private:
  struct Segment {
    std::string text;
    Digest32 key;
    MonotonicInstant stored;
  };
  std::deque<Segment> segments_;
  std::map<Uuid, MonotonicInstant> noted_;
};

struct ProvisionalWindow {
  std::uint64_t end{0};
  Digest32 segment_key{};
};

// What a recording's earlier passes settled: the committed prefix of its prepared copy with its
// text and running hash, and the last unsettled window a preview recognised.
struct RecognitionCacheEntry {
  std::optional<ProvisionalWindow> provisional;
  std::string committed_text;
  MonotonicInstant updated_at{};
  std::uint64_t committed_bytes{0};
  std::shared_ptr<const Sha256> prefix_hash;  // never changed once shared; extended through a clone
};

class RecognitionCache {
 public:
  std::optional<RecognitionCacheEntry> find(const Digest32& key, MonotonicInstant now);
  void store(const Digest32& key, RecognitionCacheEntry entry);
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<Digest32, RecognitionCacheEntry> entries_;
};

struct RunningPreview {
  std::optional<PcmWindow> window;
  Uuid recording;
  Digest32 key{};
};

enum class HealthOutcome { healthy, loading, unreachable, invalid, model_unreadable, converter_unreadable, timed_out };

// What the local member reports of itself.
struct LocalStatus {
  bool configured{false};
  bool ready{false};
};

class LocalClient : public std::enable_shared_from_this<LocalClient> {
 public:
  enum class Engine { unconfigured, self_hosted, managed };

  // A self-hosted client from a configuration (validated here), or an unconfigured one.
  // Recognitions are measured into `latency` (none: a registry of the client's own).
  static ApiResult<std::shared_ptr<LocalClient>> build(std::optional<LocalConfig> config,
                                                       const Clock& clock = Clock::system(),
                                                       std::shared_ptr<LatencyRegistry> latency = nullptr);
  static std::shared_ptr<LocalClient> managed(std::shared_ptr<ManagedRuntime> runtime,
                                              const Clock& clock = Clock::system(),
                                              std::shared_ptr<LatencyRegistry> latency = nullptr,
                                              LocalRequestLimits limits = {});
  ~LocalClient();

  Engine engine() const { return engine_; }
  std::optional<LocalConfig> resolve_endpoint() const;
  ApiResult<LocalConfig> check_local_request(const TranscriptionOptions& options) const;
  ApiError readiness_error() const;

  // The provider operations.
  LocalStatus status() const;
  bool should_retry(const ApiError& error) const;
  bool ready_for_retry() const;
  void forget_recent_recognitions();
  ApiResult<Transcript> preview(const RecordingAudioSource& audio, const TranscriptionOptions& options,
                                std::stop_token stop);
  ApiResult<Transcript> transcribe(const RecordingAudioSource& audio, const TranscriptionOptions& options,
                                   std::stop_token stop);

  // The wire protocol and the recognition of saved audio (used by the operations above, and by
  // tests and benchmarks on their own).
  HealthOutcome check_worker_health(const LocalConfig& endpoint, std::stop_token stop = {});
  struct Call {
    std::stop_token stop;
    SteadyTime deadline;
  };
  ApiResult<std::string> recognize_wav(std::optional<PcmWindow> window, const std::string& wav,
                                       const LocalConfig& endpoint, const TranscriptionOptions& options,
                                       const Uuid& recording, bool preview, const Call& call);
  void finalize_preview(const LocalConfig& endpoint);
  ApiResult<Transcript> transcribe_saved_audio(const LocalConfig& endpoint, const RecordingAudioSource& audio,
                                               const TranscriptionOptions& options, bool preview, const Call& call);
  ApiResult<std::string> transcribe_prepared(const LocalConfig& endpoint, const RecordingAudioSource& audio,
                                             const TranscriptionOptions& options, bool preview, const Call& call);

  // The background health watch (every 15 s) over a weak handle; ends with the client.
  void start_health_monitor(std::chrono::milliseconds interval = std::chrono::seconds(15));

  // Shared state, each behind its own lock (never two at once, never across a wait).
  bool healthy_recently() const;
  void set_healthy(bool healthy);
  std::optional<std::string> preview_endpoint() const;
  std::optional<RunningPreview> running_preview() const;
  std::optional<RecognitionCacheEntry> find_cache_entry(const Digest32& key);
  void store_cache_entry(const Digest32& key, RecognitionCacheEntry entry);
  std::shared_ptr<ManagedRuntime> runtime() const { return runtime_; }
  const Clock& clock() const { return *clock_; }
  // The voice-activity detector of this client's analyses (tests script it).
  void set_vad(VadFactory vad) { vad_ = std::move(vad); }
  const VadFactory& vad() const { return vad_; }
  // Where the final passes' silence trims leave their summaries; nowhere when null. Set before use.
  void set_preparations(PreparationTable* table) { preparations_ = table; }

 private:
  LocalClient(Engine engine, const Clock& clock, std::shared_ptr<LatencyRegistry> latency);
  std::optional<std::string> cached_text(const Digest32& key);
  void remember_text(const Uuid& recording, const Digest32& key, const std::string& text);
  ApiResult<std::string> recognize_windows(const LocalConfig& endpoint, const RecordingAudioSource& audio,
                                           const TranscriptionOptions& options, const std::string& pcm, bool reuse,
                                           bool preview, const Call& call);
  ApiResult<void> check_health(const Call& call);
  // The retention test of an in-flight preview at the start of a final pass.
  bool keep_running_preview(const LocalConfig& endpoint, const RecordingAudioSource& audio,
                            const TranscriptionOptions& options);
  // One transcribe_prepared pass and its steps (transcribe.cpp).
  struct PreparedPass;

  Engine engine_;
  std::optional<LocalConfig> config_;
  std::shared_ptr<ManagedRuntime> runtime_;
  LocalRequestLimits managed_limits_;
  std::shared_ptr<HttpClient> http_;
  const Clock* clock_;
  std::shared_ptr<LatencyRegistry> latency_;
  VadFactory vad_ = default_vad();
  PreparationTable* preparations_{nullptr};

  mutable std::mutex health_m_;
  std::optional<MonotonicInstant> last_healthy_at_;
  mutable std::mutex preview_endpoint_m_;
  std::optional<std::string> preview_endpoint_;
  std::binary_semaphore transcription_permit_{1};
  mutable std::mutex preview_m_;
  SegmentCache preview_memory_;
  mutable std::mutex cache_m_;
  RecognitionCache recognition_cache_;
  mutable std::mutex running_m_;
  std::optional<RunningPreview> running_preview_;
  std::jthread monitor_;

  friend class RunningPreviewScope;
};

// The key under which a window's text is remembered: SHA-256 of a compact JSON description of
// the recording, the engine and the options (cleanup left out), followed by the window's WAV.
Digest32 segment_cache_key(const Uuid& recording, const LocalConfig& config, const TranscriptionOptions& options,
                           std::string_view wav);

// The join rule of recognised texts.
void append_window_text(std::string& text, std::string_view piece);

// The local member of the provider list: the managed engine when the service context built
// one and the program runs in-process (no self-hosted configuration), else the self-hosted
// engine `settings` configure, else an unconfigured client; the managed engine's requests take
// the limits of `settings`. Its trims leave their summaries in `preparations` (none when null).
std::shared_ptr<LocalClient> new_local_client(const ServiceConfig& settings, bool self_hosted_allowed,
                                              std::shared_ptr<ManagedRuntime> runtime, PreparationTable* preparations,
                                              bool monitor = true, std::shared_ptr<LatencyRegistry> latency = nullptr);

}  // namespace quorin::api
