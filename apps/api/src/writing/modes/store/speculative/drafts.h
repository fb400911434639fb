#pragma once
// Speculative drafts: while a dictation whose captured mode is a super mode that processes while
// speaking is still being captured, its settled live-preview texts are processed ahead of time, so
// that the final processing can take a finished draft instead of calling the model again. Each
// such recording has one slot in the mode store's draft table, from its mode snapshot until its
// final processing takes it or the capture is thrown away. Nothing here reports an error: drafts
// only save time, so a missing precondition skips the draft.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "speech/vocabulary.h"
#include "writing/modes/processing/attempts.h"
#include "writing/modes/records/operation_record.h"

namespace quorin::api::modes {

class FileModeStore;

using DraftTime = std::chrono::steady_clock::time_point;

// The single value a draft run produces.
struct DraftOutcome {
  ApiResult<std::string> result;
  Diagnostics diagnostics;  // "processing_ms" set by the run
};

// Written at most once by the run, read by anyone at any time; closed, empty, when the run ends
// without a value (cancelled, or its processing broke off).
class DraftChannel {
 public:
  // The value as it stands; none while the run goes on or after it closed empty.
  std::optional<DraftOutcome> peek() const;
  bool pending() const;
  // Waits for the value; none when the channel closed empty or `stop` was asked for first.
  std::optional<DraftOutcome> wait(std::stop_token stop) const;

  void publish(DraftOutcome outcome);
  void close();

 private:
  mutable std::mutex m_;
  mutable std::condition_variable_any changed_;
  std::optional<DraftOutcome> value_;
  bool closed_{false};
};

// The run's end of the channel: letting go of it closes the channel.
class DraftWriter {
 public:
  explicit DraftWriter(std::shared_ptr<DraftChannel> channel) : channel_(std::move(channel)) {}
  DraftWriter(DraftWriter&&) = default;
  DraftWriter& operator=(DraftWriter&&) = delete;
  ~DraftWriter() {
    if (channel_) channel_->close();
  }
  void publish(DraftOutcome outcome) { channel_->publish(std::move(outcome)); }

 private:
  std::shared_ptr<DraftChannel> channel_;
};

// The latest draft started for a recording. Dropping it asks its run to stop, without waiting.
struct CurrentDraft {
  std::string key;
  std::string text;  // the text being drafted
  DraftTime started_at;
  std::shared_ptr<DraftChannel> outcome;
  std::stop_source task;
  bool release{false};

  CurrentDraft() = default;
  CurrentDraft(const CurrentDraft&) = delete;
  CurrentDraft& operator=(const CurrentDraft&) = delete;
  ~CurrentDraft() { task.request_stop(); }
};

// A recording's drafts. `attempt`, `key` and `vocabulary` are absent until the first offer and
// then replaced together by each later one.
struct DraftSlot {
  std::optional<ProcessingAttempt> attempt;
  std::string key;
  Vocabulary vocabulary;
  std::unique_ptr<CurrentDraft> current_draft;
  DraftTime opened_at;
  std::optional<DraftTime> last_draft_at;
  std::uint64_t drafts_started{0};
  std::uint64_t key_bytes{0};
  bool stopped{false};            // the capture stopped and goes on to transcription
  bool release_requested{false};  // the release task asked for the release draft
  bool released{false};           // the release draft has started
};

inline constexpr std::size_t kMaxDraftSlots = 16;
inline constexpr std::chrono::seconds kDraftSlotLifetime{3600};
inline constexpr std::size_t kMinDraftTextBytes = 12;
inline constexpr std::size_t kMaxDraftTextBytes = 20'000;
inline constexpr std::size_t kMaxDraftKeyBytes = 100'000;
inline constexpr std::uint64_t kMaxOrdinaryDrafts = 11;
inline constexpr std::chrono::milliseconds kReleaseDelay{120};

// The compact JSON array [profile, context, text, vocabulary, prompt version]: two drafts are
// interchangeable exactly when their keys are byte-equal. None when it cannot be written.
std::optional<std::string> draft_key(const ProcessingAttempt& attempt, const Vocabulary& vocabulary,
                                     std::string_view text);
// True when the finished draft already serves the attempt's raw text, which is the draft's text
// with one closing mark added that the draft's output already ends with.
bool draft_covers_sentence_end(const CurrentDraft& draft, const ProcessingAttempt& attempt,
                               const Vocabulary& vocabulary);

// The slot table. Opening leaves an existing slot alone; otherwise it drops slots an hour old and,
// with 16 left, the oldest one. Taking hands the slot to the caller; the others drop it, which
// stops its running draft.
void open_draft_slot(FileModeStore& store, const Uuid& recording_id);
std::shared_ptr<DraftSlot> take_draft_slot(FileModeStore& store, const Uuid& recording_id);
void remove_draft_slot(FileModeStore& store, const Uuid& recording_id);
void discard_draft_slot(FileModeStore& store, const Uuid& recording_id);
void clear_draft_slots(FileModeStore& store);

// One live-preview text of a recording still being captured (or just stopped). A text that
// repeats the previous one starts an ordinary draft, within the spacing and budget; after the
// stop, only the release draft may start.
void offer_partial_text(const std::shared_ptr<FileModeStore>& store, const Uuid& recording_id, std::string_view text,
                        const Vocabulary& vocabulary);
// The capture stopped and goes on to transcription: the slot stops taking ordinary drafts and the
// release draft is asked for shortly after.
void mark_capture_stopped(const std::shared_ptr<FileModeStore>& store, const Uuid& recording_id);

// The body of one draft run: processes the attempt under the draft time limit and publishes the
// outcome, unless `cancel` is asked for first.
void run_draft_task(ProcessingContext context, ProcessingAttempt attempt, Vocabulary vocabulary, DraftWriter writer,
                    std::stop_token cancel);

}  // namespace quorin::api::modes
