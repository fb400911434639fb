#include "writing/modes/store/speculative/drafts.h"

#include <algorithm>
#include <thread>

#include "latency/registry.h"
#include "lib/text.h"
#include "speech/unicode.h"
#include "vocabulary/apply.h"
#include "writing/modes/processing/process.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/operations.h"

namespace quorin::api::modes {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The spacing an ordinary draft needs after the previous one, by the number already started.
seconds draft_interval(std::uint64_t started) {
  if (started <= 1) return seconds(4);
  if (started == 2) return seconds(8);
  return seconds(16);
}

bool model_cooling_down(TextEngine* engine, const ModeProfile& profile) {
  if (!profile.text_model || !engine) return false;
  auto left = engine->cooldown_remaining(*profile.text_model);
  return left && *left > TextEngine::Duration::zero();
}

ApiError draft_timed_out_error() {
  return ApiError::permanent(ErrorCode::invalid_request, "Draft processing timed out.");
}

bool is_end_mark(char c) { return c == '.' || c == '!' || c == '?'; }

// The last whitespace-separated word of the text.
std::string_view last_word(std::string_view text) {
  std::string_view last;
  std::size_t i = 0;
  std::optional<std::size_t> word_start;
  while (i < text.size()) {
    const std::size_t at = i;
    if (unicode::is_white_space(unicode::next_char(text, i))) {
      if (word_start) last = text.substr(*word_start, at - *word_start);
      word_start.reset();
    } else if (!word_start) {
      word_start = at;
    }
  }
  if (word_start) last = text.substr(*word_start);
  return last;
}

// The draft's output ends with `mark` after something other than a closing mark.
bool output_ends_with(std::string_view output, char mark) {
  output = trim_white_space(output);
  if (output.size() < 2 || output.back() != mark) return false;
  const UChar32 before = unicode::char_before(output, output.size() - 1);
  return before != '.' && before != '!' && before != '?' && before != 0x2026;
}

// Decides on one draft and starts it; the caller holds the table's lock.
void schedule_draft(DraftSlot& slot, const Uuid& recording_id, const ProcessingContext& context, bool release,
                    DraftTime now, LatencyRegistry& latency) {
  if (!slot.attempt) return;
  if (model_cooling_down(context.engine.get(), slot.attempt->profile)) return;
  auto& current = slot.current_draft;
  if (current && (current->key == slot.key || draft_covers_sentence_end(*current, *slot.attempt, slot.vocabulary)))
    return;
  if (slot.drafts_started >= kMaxOrdinaryDrafts + (release ? 1 : 0)) return;
  if (slot.key_bytes + slot.key.size() > kMaxDraftKeyBytes) return;
  if (!release) {
    if (slot.last_draft_at && now - *slot.last_draft_at < draft_interval(slot.drafts_started)) return;
    if (current && current->outcome->pending()) return;
  }

  current.reset();
  auto channel = std::make_shared<DraftChannel>();
  if (!release)
    latency.set_detail(
        recording_id, "mode_draft_interval_ms",
        static_cast<std::uint64_t>(duration_cast<milliseconds>(draft_interval(slot.drafts_started)).count()));
  slot.drafts_started += 1;
  slot.key_bytes += slot.key.size();
  slot.last_draft_at = now;
  slot.released = slot.released || release;
  latency.count(recording_id, "mode_draft_requests");
  if (release) latency.count(recording_id, "mode_release_draft_requests");

  auto draft = std::make_unique<CurrentDraft>();
  draft->key = slot.key;
  draft->text = slot.attempt->raw_text;
  draft->started_at = now;
  draft->outcome = channel;
  draft->release = release;
  std::thread(run_draft_task, context, *slot.attempt, slot.vocabulary, DraftWriter(channel), draft->task.get_token())
      .detach();
  current = std::move(draft);
}

// The release task: a little after the stop, the last provisional text gets its draft.
void request_release_draft(const std::shared_ptr<FileModeStore>& store, const Uuid& recording_id) {
  const auto context = store->processing_context();
  {
    std::mutex m;
    std::condition_variable_any never;
    std::unique_lock waiting(m);
    context.timer->wait(waiting, never, {}, kReleaseDelay, [] { return false; });
  }
  auto& table = store->draft_slots();
  std::lock_guard held(table.lock);
  auto it = table.slots.find(recording_id);
  if (it == table.slots.end() || !it->second->stopped || it->second->released) return;
  it->second->release_requested = true;
  schedule_draft(*it->second, recording_id, context, true, store->clock().monotonic(), store->latency());
}

}  // namespace

std::optional<DraftOutcome> DraftChannel::peek() const {
  std::lock_guard held(m_);
  return value_;
}

bool DraftChannel::pending() const {
  std::lock_guard held(m_);
  return !value_;
}

std::optional<DraftOutcome> DraftChannel::wait(std::stop_token stop) const {
  std::unique_lock held(m_);
  changed_.wait(held, stop, [&] { return value_.has_value() || closed_; });
  return value_;
}

void DraftChannel::publish(DraftOutcome outcome) {
  std::lock_guard held(m_);
  if (value_ || closed_) return;
  value_ = std::move(outcome);
  changed_.notify_all();
}

void DraftChannel::close() {
  std::lock_guard held(m_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> draft_key(const ProcessingAttempt& attempt, const Vocabulary& vocabulary,
                                     std::string_view text) {
  try {
    json::Writer w;
    w.begin_array();
    write(w, attempt.profile);
    write(w, attempt.request.context);
    w.value(text);
    vocabulary.write(w);
    w.value(attempt.prompt_version);
    w.end_array();
    return w.take();
  } catch (...) {
    return std::nullopt;
  }
}

bool draft_covers_sentence_end(const CurrentDraft& draft, const ProcessingAttempt& attempt,
                               const Vocabulary& vocabulary) {
  const std::string_view d = draft.text;
  const std::string_view t = attempt.raw_text;
  auto key = draft_key(attempt, vocabulary, d);
  if (!key || *key != draft.key) return false;
  if (t.size() != d.size() + 1 || !t.starts_with(d) || !is_end_mark(t.back())) return false;
  const char mark = t.back();
  if (d.empty() || !unicode::is_alphabetic(unicode::char_before(d, d.size()))) return false;
  if (last_word(d).find_first_of(".@/\\:") != std::string_view::npos) return false;
  auto before = apply_vocabulary(d, vocabulary);
  auto after = apply_vocabulary(t, vocabulary);
  if (!before || !after) return false;
  const auto& a = before->segments;
  const auto& b = after->segments;
  if (a.empty() || a.size() != b.size()) return false;
  if (a.back().kind != ProcessedSegment::Kind::editable || b.back().kind != ProcessedSegment::Kind::editable)
    return false;
  if (!std::equal(a.begin(), a.end() - 1, b.begin())) return false;
  if (b.back().text != a.back().text + mark) return false;
  auto outcome = draft.outcome->peek();
  return outcome && outcome->result && output_ends_with(*outcome->result, mark);
}

void open_draft_slot(FileModeStore& store, const Uuid& recording_id) {
  const auto now = store.clock().monotonic();
  auto& table = store.draft_slots();
  std::vector<std::shared_ptr<DraftSlot>> dropped;  // let go of after the lock
  std::lock_guard held(table.lock);
  if (table.slots.contains(recording_id)) return;
  for (auto it = table.slots.begin(); it != table.slots.end();) {
    if (now - it->second->opened_at >= kDraftSlotLifetime) {
      dropped.push_back(std::move(it->second));
      it = table.slots.erase(it);
    } else {
      ++it;
    }
  }
  if (table.slots.size() >= kMaxDraftSlots) {
    auto oldest = std::ranges::min_element(table.slots, {}, [](const auto& e) { return e.second->opened_at; });
    dropped.push_back(std::move(oldest->second));
    table.slots.erase(oldest);
  }
  auto slot = std::make_shared<DraftSlot>();
  slot->opened_at = now;
  table.slots.emplace(recording_id, std::move(slot));
}

std::shared_ptr<DraftSlot> take_draft_slot(FileModeStore& store, const Uuid& recording_id) {
  auto& table = store.draft_slots();
  std::lock_guard held(table.lock);
  auto node = table.slots.extract(recording_id);
  return node ? std::move(node.mapped()) : nullptr;
}

void remove_draft_slot(FileModeStore& store, const Uuid& recording_id) { take_draft_slot(store, recording_id); }

void discard_draft_slot(FileModeStore& store, const Uuid& recording_id) { remove_draft_slot(store, recording_id); }

void clear_draft_slots(FileModeStore& store) {
  auto& table = store.draft_slots();
  std::lock_guard held(table.lock);
  table.slots.clear();
}

void offer_partial_text(const std::shared_ptr<FileModeStore>& store, const Uuid& recording_id, std::string_view text,
                        const Vocabulary& vocabulary) {
  auto captured = read_captured_mode(*store, recording_id);
  if (!captured || !*captured) return;
  const auto& mode = **captured;
  if (mode.context_pending || mode.context_erased) return;
  const auto& profile = mode.profile;
  if (profile.kind != ModeKind::super || !profile.process_while_speaking || !profile.text_model ||
      profile.text_model->provider == ProviderId::local)
    return;
  if (trim_white_space(text).size() < kMinDraftTextBytes || text.size() > kMaxDraftTextBytes) return;

  ProcessingAttempt attempt;
  attempt.profile = profile;
  attempt.request.context = mode.context;
  attempt.raw_text = std::string(text);
  attempt.prompt_version = kPromptVersion;
  auto key = draft_key(attempt, vocabulary, text);
  if (!key || key->size() > kMaxDraftKeyBytes) return;

  const auto context = store->processing_context();
  auto& table = store->draft_slots();
  std::lock_guard held(table.lock);
  auto it = table.slots.find(recording_id);
  if (it == table.slots.end() || it->second->released) return;
  auto& slot = *it->second;
  const bool same = slot.attempt && slot.key == *key;
  slot.attempt = std::move(attempt);
  slot.key = std::move(*key);
  slot.vocabulary = vocabulary;
  const auto now = store->clock().monotonic();
  if (slot.stopped) {
    if (slot.release_requested) schedule_draft(slot, recording_id, context, true, now, store->latency());
  } else if (same) {
    schedule_draft(slot, recording_id, context, false, now, store->latency());
  }
}

void mark_capture_stopped(const std::shared_ptr<FileModeStore>& store, const Uuid& recording_id) {
  {
    auto& table = store->draft_slots();
    std::lock_guard held(table.lock);
    auto it = table.slots.find(recording_id);
    if (it == table.slots.end() || it->second->stopped) return;
    it->second->stopped = true;
  }
  std::thread(request_release_draft, store, recording_id).detach();
}

void run_draft_task(ProcessingContext context, ProcessingAttempt attempt, Vocabulary vocabulary, DraftWriter writer,
                    std::stop_token cancel) {
  if (cancel.stop_requested()) return;
  auto cell = std::make_shared<DiagnosticsCell>();
  const auto start = context.clock->monotonic();
  const auto limit = polish_time_limit(attempt.profile);
  auto run = run_bounded(
      context, limit, cell,
      [attempt = std::move(attempt), vocabulary = std::move(vocabulary), context](std::stop_token stop,
                                                                                  DiagnosticsCell& run) {
        return process_mode_text(attempt, vocabulary, context, run, stop);
      },
      cancel);
  if (run.end == BoundedRun::End::cancelled || run.end == BoundedRun::End::broken_off) return;
  ApiResult<std::string> result =
      run.end == BoundedRun::End::timed_out ? std::unexpected(draft_timed_out_error()) : std::move(*run.result);
  auto diagnostics = cell->snapshot();
  diagnostics.processing_ms = elapsed_ms(*context.clock, start);
  writer.publish({std::move(result), std::move(diagnostics)});
}

}  // namespace quorin::api::modes
