#pragma once
// The native recorder thread: the only code that touches the microphone and the folder of the
// capture being recorded. Everything else sends it a command and waits for the one reply; the
// request functions below do that and block, so callers run them off the UI thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/clock.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "quorin/platform/audio_capture.h"
#include "shell/recorder/microphones.h"
#include "storage/capture_store.h"

namespace quorin::desktop {

inline constexpr const char* kRecorderGone = "Native recorder is unavailable.";
inline constexpr const char* kShuttingDown = "Recorder is shutting down.";
inline constexpr const char* kAlreadyRecording = "Recording is already active.";
inline constexpr const char* kCannotOpenMicrophone =
    "Cannot open microphone. Check system permissions and input device.";
inline constexpr const char* kCannotStartMicrophone = "Cannot start microphone. Check system microphone permissions.";
inline constexpr const char* kInterruptedSaved = "Microphone or storage interrupted. Saved audio is retained.";
inline constexpr const char* kCaptureInterrupted = "Capture was interrupted. Previously saved audio is retained.";
inline constexpr const char* kFinalSaveFailed =
    "Final audio save failed; retained PCM can be recovered after relaunch.";
inline constexpr const char* kPreviewUnavailable = "Prepared preview unavailable.";
inline constexpr const char* kStopBeforeDelete = "Stop recording before deleting audio.";
inline constexpr const char* kStopBeforeMicrophone = "Stop recording before changing the microphone.";
inline constexpr const char* kMacOnly = "This microphone option is available on macOS.";

// How long the microphone listens ahead of a capture the page has not started yet: on a busy
// machine the page has taken over ten seconds to start one.
inline constexpr std::chrono::seconds kListenAheadLimit{30};

struct RecorderStatus {
  bool active{false};
  std::optional<Uuid> id;
  std::uint64_t elapsed{0};      // ms
  std::uint64_t saved_bytes{0};  // audio.wav bytes as of the last durable save
  std::optional<std::string> error;
  float rms{0};
  float peak{0};
  std::uint64_t level_sequence{0};
  bool drain_confirmed{false};
  bool listening{false};

  json::Value to_json() const;
};

// The moments of a capture the recorder marks in the dictation's latency record.
enum class RecorderMark { capture_started, first_audio, listening_without_audio };

// What the recorder needs of the rest of the program.
struct RecorderDeps {
  storage::CaptureStore store;
  platform::AudioCapture* capture{nullptr};  // none: no microphone on this desktop
  const Clock* clock{&Clock::system()};
  // Latency marks keyed by the capture id.
  std::function<void(const Uuid&, RecorderMark)> mark;
  // Holds the local engine's recording count for a capture; the release comes with finalisation.
  std::function<std::function<void()>()> hold_engine;
  // Whether a quit or an update installation is under way; none counts as always.
  std::function<bool()> quitting;
};

class RecorderQueue;

// The sending end of the command channel with a copy of the store; copies share one sender, and
// the thread ends (finalising a running capture as interrupted) when the last copy is gone.
class RecorderHandle {
 public:
  // Without a thread: every request answers that the recorder is unavailable.
  RecorderHandle() = default;

  const storage::CaptureStore& store() const { return store_; }

  std::expected<storage::PreparedSnapshot, std::string> prepared_preview(const Uuid& id) const;
  std::expected<MicrophoneState, std::string> list_microphones() const;
  std::expected<MicrophoneState, std::string> select_microphone(std::optional<std::string> device_id) const;
  std::expected<MicrophoneState, std::string> prefer_built_in(bool enabled) const;
  // Opens the chosen microphone at the user's press, before the page asks for capture `id`, and
  // keeps what it hears in memory (at most kListenAheadLimit) so that the capture begins with
  // it. Neither waits for the recorder; a failure is left for the start to report.
  void listen_ahead(const Uuid& id) const;
  // The page will not start capture `id`: what was kept is dropped and the microphone closed.
  void drop_ahead(const Uuid& id) const;
  std::expected<RecorderStatus, std::string> start(const Uuid& id, std::string language) const;
  std::expected<RecorderStatus, std::string> stop() const;
  // Stops capture `id` only while it is the one recording; the status either way.
  std::expected<RecorderStatus, std::string> stop_capture(const Uuid& id) const;
  std::expected<RecorderStatus, std::string> confirm_drain() const;
  std::expected<RecorderStatus, std::string> status() const;
  // `changed` runs on the recorder's thread whenever a capture begins or ends or a drain is
  // confirmed: the moments its status changes other than by the running capture's progress.
  void on_status_change(std::function<void()> changed) const;
  std::expected<std::optional<storage::Recording>, std::string> load_recording(const Uuid& id) const;
  std::expected<void, std::string> delete_recording(const Uuid& id) const;

 private:
  friend RecorderHandle spawn_native_recorder(RecorderDeps deps);
  template <class T, class Body>
  std::expected<T, std::string> request(Body body) const;
  template <class Body>
  void post(Body body) const;

  std::shared_ptr<RecorderQueue> queue_;
  storage::CaptureStore store_;
};

// Starts the thread; it runs until every copy of the handle is gone.
RecorderHandle spawn_native_recorder(RecorderDeps deps);

}  // namespace quorin::desktop
