#include "shell/delivery/delivery_commands.h"

#include <chrono>

#include "bridge/trust.h"
#include "lib/product.h"
#include "shell/delivery/delivery_texts.h"
#include "shell/preferences/preferences_area.h"
#include "shell/session/session_commands.h"
#include "storage/atomic_json.h"

namespace quorin::desktop {

namespace {

using enum ArgType;
using Call = CommandCall<DeliveryContext>;

constexpr const char* kNoUsableText = "No usable transcript to copy.";
constexpr const char* kInvalidSession = "Invalid completed session.";
constexpr const char* kInvalidJob = "Invalid completed job.";
constexpr const char* kModeIncomplete = "Mode processing has not completed. Original text is retained.";
constexpr const char* kJobsUnavailable = "Saved jobs unavailable. Copy the transcript from history.";
constexpr const char* kJobUnavailable = "The completed job is unavailable. Copy the transcript from history.";
constexpr const char* kNotThisDictation = "This text does not belong to that dictation. Copy it from history.";
constexpr const char* kNotThisRun = with_product_name<
    "Only a dictation recorded since {product} started is inserted automatically. Copy it from "
    "history.">;
constexpr const char* kAlreadyDelivered = "Already delivered.";
constexpr const char* kNoOwner = "Clipboard owner unavailable.";
constexpr const char* kDeliveryFailed = "Text delivery unavailable. Copy the saved transcript from history.";
constexpr const char* kModeMismatch =
    "Mode processing did not produce this result. Copy the saved original or retry processing.";
constexpr const char* kOriginalNotice = "Polishing unavailable; using the original.";
constexpr auto kPrepareLimit = std::chrono::seconds(930);
constexpr std::size_t kMaxDeliveryBytes = 4 * 1024 * 1024;

// Decodes one UTF-8 scalar at `i` (advancing it); invalid bytes count as themselves.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t c = extra == 0 ? b : b & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool unusable_text(std::string_view text) {
  if (text.size() > kMaxDeliveryBytes || text.find('\0') != std::string_view::npos) return true;
  for (std::size_t i = 0; i < text.size();)
    if (!unicode_white_space(next_scalar(text, i))) return false;
  return true;
}

namespace {

// The service's delivery, with its writing modes open.
std::expected<std::shared_ptr<const DeliveryPort>, std::string> mode_service(DeliveryContext& area) {
  auto modes = TRY(reach(area.mode_settings));
  if (auto opened = modes->open_modes(); !opened) return std::unexpected(opened.error().message);
  return reach(area.service);
}

// `job_failure`, when given, stands for every failure to read the job.
std::expected<api::Job, std::string> load_job(DeliveryContext& area, const Uuid& job_id, const char* job_failure) {
  auto service = TRY(reach(area.jobs, kJobsUnavailable));
  auto job = service->job(job_id);
  if (!job) return std::unexpected(job_failure ? std::string(job_failure) : job.error().message);
  return *job;
}

CommandResult prepare_delivery(Call& c) {
  TRY(ensure_trusted_window(c.window, kMainLabel));
  auto service = TRY(mode_service(c.area));
  auto result = service->await_delivery_text(c.args.uuid("jobId"), std::chrono::steady_clock::now() + kPrepareLimit,
                                             c.area.session.runtime.stopping());
  if (!result) return std::unexpected(result.error().message);
  return json::Value{{"text", result->text},
                     {"original_used", result->original_used},
                     {"fallback_used", result->fallback_used},
                     {"selected_model", result->selected_model},
                     {"notice", result->notice ? json::Value(*result->notice) : json::Value()}};
}

// The page's last session snapshot: another dictation is starting or recording.
bool other_session_active(SessionState& session, const std::string& session_id) {
  const auto message = session.message();
  if (!message || !message->is_object()) return false;
  auto id = message->find("session_id");
  auto state = message->find("state");
  if (id == message->end() || state == message->end() || !id->is_string() || !state->is_string()) return false;
  return id->get<std::string>() != session_id && (*state == "capturing" || *state == "requesting");
}

// Where and in which order a claimed delivery goes.
struct Placement {
  std::uint64_t sequence{0};
  std::optional<platform::TargetWindow> target;
};

// The paste core's marks are constants of the latency registry.
void mark_stage(const LatencyMarks& latency, const Uuid& session, PasteStage stage) {
  switch (stage) {
#define QUORIN_STAGE(name)        \
  case PasteStage::name:          \
    latency.mark(session, #name); \
    break;
    QUORIN_STAGE(clipboard_preservation_unavailable)
    QUORIN_STAGE(clipboard_written)
    QUORIN_STAGE(keys_released)
    QUORIN_STAGE(foreground_ready)
    QUORIN_STAGE(clipboard_read_tracking)
    QUORIN_STAGE(clipboard_target_observable)
    QUORIN_STAGE(clipboard_target_unobservable)
    QUORIN_STAGE(paste_sent)
    QUORIN_STAGE(paste_blocked)
    QUORIN_STAGE(clipboard_read_target)
    QUORIN_STAGE(clipboard_read_anonymous)
    QUORIN_STAGE(clipboard_read_unrelated_or_early)
    QUORIN_STAGE(clipboard_restored)
    QUORIN_STAGE(clipboard_newer_copy_kept)
    QUORIN_STAGE(clipboard_restore_unavailable)
    QUORIN_STAGE(clipboard_restore_failed)
#undef QUORIN_STAGE
  }
}

// Whole milliseconds since the recorder accepted the session's stop; none when it is not known.
std::optional<std::uint64_t> ms_since_stop(const SessionState& state, const Uuid& session) {
  auto stopped = state.stops.find(session);
  if (!stopped) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *stopped).count());
}

std::expected<PasteOutcome, std::string> run_delivery(DeliveryContext& area, const Delivery& d, const Placement& at) {
  const auto& latency = area.session.latency;
  latency.mark(d.session, "delivery_started");
  auto prefs = area.session.preferences->current();
  auto& targets = area.delivery.targets;
  PasteCallbacks callbacks{
      .delivery_still_current =
          [&] { return !area.session.quitting->load() && targets.session_deliverable(d.session_id); },
      .newer_session_started = [&] { return targets.has_newer_entry(at.sequence); },
      .other_session_active = [&] { return other_session_active(area.session.state, d.session_id); },
      .show_release_keys_hint =
          [&] {
            show_notice(area.session, d.session_id, "Release keys", "Release the shortcut keys to insert the text.", 0,
                        std::nullopt);
          },
      .context_still_valid =
          [&] {
            auto* context = area.delivery.context.get();
            return !d.command_mode || (context && context->context_unchanged(d.session_id));
          },
      .mark_delivery_stage =
          [&](PasteStage stage) {
            mark_stage(latency, d.session, stage);
            if (stage != PasteStage::paste_sent) return;
            targets.mark_session_delivered(d.session_id);
            show_notice(area.session, d.session_id, "Pasted", "Your text is in.", 350, "done");
          },
  };
  PasteDesktop desktop{
      *area.session.desktop.clipboard(), area.delivery.paste_locks,
      area.session.desktop.input(),      area.delivery.own_pid,
      &area.delivery.observer,           [&desktop = area.session.desktop] { return desktop.paste_consent(); }};
  auto result = paste_transcript(desktop, at.target, d.text, prefs.preserve_clipboard, prefs.private_clipboard,
                                 callbacks, area.delivery.timing);

  json::Value last = json::Value::object();
  last["copied"] = result && result->copied;
  last["pasted"] = result && result->pasted;
  last["message"] = result ? result->message : result.error();
  if (auto elapsed = ms_since_stop(area.session.state, d.session)) {
    latency.mark(d.session, "delivery_finished");
    last["stop_to_delivery_ms"] = *elapsed;
    last["stages"] = latency.delivery_report(d.session);
    latency.finish_record(d.session);
  }
  // The record of the last delivery is a convenience; failing to write it changes nothing.
  (void)storage::write_json_atomic(area.data_root / "State" / "last-delivery.json", last);
  if (result && result->copied && !result->pasted)
    show_notice(area.session, d.session_id, "Copied", result->message, 2600, std::nullopt);
  return result;
}

// Failures after which the clipboard was never touched: the job may be delivered again.
bool failed_before_clipboard(const std::string& failure) {
  return failure == delivery_text::kClipboardBusy || failure == delivery_text::kDiscardedBeforeInsert;
}

// The job's receipt, and a word to the user when the original transcript stood in for the mode's
// output, as the read before the paste told it: the paste never waits for the mode. Neither
// changes the answer.
void record_delivery(DeliveryContext& area, const Delivery& d, const Uuid& job_id, const json::Value& answer,
                     bool original_used) {
  auto service = mode_service(area);
  if (!service) return;
  api::DeliveryFacts facts{answer.value("copied", false), answer.value("pasted", false), std::nullopt, std::nullopt};
  if (answer.contains("app")) facts.app = answer["app"].get<std::string>();
  facts.stop_to_delivery_ms = ms_since_stop(area.session.state, d.session);
  (void)(*service)->record_delivery_receipt(job_id, facts);
  if ((facts.copied || facts.pasted) && original_used)
    show_notice(area.session, d.session_id, facts.pasted ? "Original inserted" : "Original copied",
                "Polishing unavailable. Your original text and audio are saved.", 2600, std::nullopt);
}

CommandResult deliver_transcript(Call& c) {
  TRY(ensure_trusted_window(c.window, kMainLabel));
  Delivery d;
  d.text = c.args.text("text");
  if (unusable_text(d.text)) return std::unexpected(kNoUsableText);
  auto session = Uuid::parse(c.args.text("sessionId"));
  if (!session) return std::unexpected(kInvalidSession);
  auto job_id = Uuid::parse(c.args.text("jobId"));
  if (!job_id) return std::unexpected(kInvalidJob);
  d.session = *session;
  d.session_id = session->str();
  d.job_id = job_id->str();

  auto service = TRY(mode_service(c.area));
  // One read: a mode still running is not waited for here.
  auto state = service->delivery_state(*job_id);
  if (!state) return std::unexpected(state.error().message);
  if (state->captured_mode) {
    // Only the text the mode produced is delivered for a dictation bound to a mode.
    const auto& live = state->live;
    if (!live) return std::unexpected(kModeIncomplete);
    d.command_mode = live->kind == "command";
    if (live->state != api::LiveAttempt::State::succeeded || live->text != d.text)
      return std::unexpected(kModeMismatch);
  }
  auto job = TRY(load_job(c.area, *job_id, kJobUnavailable));
  if (job.request.recording_id != *session || job.status.state != api::JobStatus::State::succeeded)
    return std::unexpected(kNotThisDictation);
  auto answer = deliver_checked(c.area, d);
  if (answer) record_delivery(c.area, d, *job_id, *answer, state->live && state->live->original_used);
  return answer;
}

}  // namespace

CommandResult deliver_checked(DeliveryContext& area, const Delivery& d) {
  auto& desktop = area.session.desktop;
  bool prefer_stop = !d.command_mode && area.session.preferences->current().paste_into == "stop";
  auto& targets = area.delivery.targets;
  Placement at;
  auto sequence = targets.deliverable_sequence(d.session_id);
  if (!sequence) return std::unexpected(kNotThisRun);
  if (!targets.claim_delivery(d.job_id)) return std::unexpected(kAlreadyDelivered);
  at.sequence = *sequence;
  at.target = targets.target_for(d.session_id, prefer_stop);

  if (!desktop.clipboard()) {
    targets.withdraw_claim(d.job_id);
    return std::unexpected(kNoOwner);
  }
  std::expected<PasteOutcome, std::string> result = std::unexpected(kDeliveryFailed);
  try {
    result = run_delivery(area, d, at);
  } catch (const std::exception&) {
    return std::unexpected(kDeliveryFailed);
  }
  auto app = at.target ? target_app_name(desktop.input(), *at.target) : std::nullopt;
  if (!result) {
    if (failed_before_clipboard(result.error())) targets.withdraw_claim(d.job_id);
    return std::unexpected(result.error());
  }
  json::Value answer{{"copied", result->copied}, {"pasted", result->pasted}, {"message", result->message}};
  if (app) answer["app"] = *app;
  return answer;
}

std::span<const AreaCommand<DeliveryContext>> delivery_commands() {
  static const std::vector<AreaCommand<DeliveryContext>> commands{
      {"deliver_transcript",
       kMainLabel,
       Runs::async,
       {req("sessionId", text), req("jobId", text), req("text", text)},
       deliver_transcript,
       {}},
      {"prepare_delivery", kMainLabel, Runs::async, {req("jobId", uuid)}, prepare_delivery, {}},
  };
  return commands;
}

void connect_delivery_targets(DeliveryContext& area) {
  auto& targets = area.delivery.targets;
  auto* input = area.session.desktop.input();
  area.session.state.targets.set(SessionTargets{
      .remember = [&targets, input](const std::string& id) { targets.remember_delivery_target(id, input); },
      .forget = [&targets](const std::string& id) { targets.forget_session_target(id); },
      .captured = [&targets](const std::string& id) { targets.mark_session_captured(id); },
      .canceled = [&targets](const std::string& id) { targets.mark_session_canceled(id); },
      .delivered = [&targets](const std::string& id) { return targets.session_delivered(id); },
  });
}

}  // namespace quorin::desktop
