// Paste delivery on the simulated desktop: the paste core's gates and clipboard preservation,
// the delivery targets, and the delivery command after its job checks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "jobs/runtime.h"
#include "lib/store.h"
#include "quorin/platform/sim/sim_clipboard.h"
#include "quorin/platform/sim/sim_synthetic_input.h"
#include "service/service.h"
#include "shell/delivery/context.h"
#include "shell/delivery/delivery_commands.h"
#include "shell/delivery/delivery_texts.h"
#include "shell/delivery/observation.h"
#include "shell/delivery/paste.h"
#include "shell_fixture.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/captured/live_processing.h"

namespace quorin::desktop {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardSnapshot;
using platform::TargetWindow;
using platform::sim::kTextFormat;
using platform::sim::SimAppWindow;
using platform::sim::SimClipboard;
using platform::sim::SimSyntheticInput;
namespace text = delivery_text;

constexpr std::uint32_t kOwnPid = 4242;
const TargetWindow kEditor{11, 700, 5000};
const TargetWindow kOther{12, 701, 5001};

PasteTiming quick() {
  PasteTiming t;
  t.key_poll = 1ms;
  t.hint_after = 5ms;
  t.key_give_up = 500ms;
  t.key_give_up_busy = 5s;
  t.focus_polls = 5;
  t.focus_poll = 1ms;
  t.focus_settle = 1ms;
  t.confirm_deadline = 200ms;
  t.confirm_poll = 1ms;
  t.read_grace = 5ms;
  return t;
}

struct PasteBench {
  SimClipboard clipboard;
  SimSyntheticInput input{clipboard};
  PasteObserver observer;
  PasteLocks locks;
  bool current{true}, newer{false}, busy{false}, context{true};
  int hints{0};
  std::vector<std::string> stages;
  std::function<void(PasteStage)> on_stage = [](PasteStage) {};
  PasteCallbacks callbacks{
      .delivery_still_current = [this] { return current; },
      .newer_session_started = [this] { return newer; },
      .other_session_active = [this] { return busy; },
      .show_release_keys_hint = [this] { ++hints; },
      .context_still_valid = [this] { return context; },
      .mark_delivery_stage =
          [this](PasteStage s) {
            stages.emplace_back(stage_name(s));
            on_stage(s);
          },
  };

  PasteBench() {
    input.open(kEditor, {"Notes", "Dear ", std::nullopt, true, "Notes"});
    input.open(kOther, {"Other", "", std::nullopt, true, "Other"});
    input.focus(kEditor);
    clipboard.copy_from_other_program({{kTextFormat, "earlier"}, {"image/png", "PNG"}});
  }
  platform::PasteConsent consent{platform::PasteConsent::not_needed};
  std::expected<PasteOutcome, std::string> paste(std::optional<TargetWindow> target = kEditor, bool preserve = true,
                                                 bool private_copy = false) {
    return paste_transcript({clipboard, locks, &input, kOwnPid, &observer, [this] { return consent; }}, target, "hello",
                            preserve, private_copy, callbacks, quick());
  }
  std::string editor_text() const {
    auto w = input.app_window(kEditor);
    return w ? w->text : "Dear ";  // a closed editor kept what it had
  }
};

TEST(PasteCoreTest, EveryUnsafeMomentEndsInACopyWithItsSentence) {
  struct Case {
    const char* name;
    std::function<void(PasteBench&)> arrange;
    std::optional<TargetWindow> target;
    std::string message;
  };
  const Case cases[] = {
      {"no target", {}, std::nullopt, text::kNoTarget},
      {"own window", {}, TargetWindow{13, kOwnPid, 1}, text::kOwnWindow},
      {"target closed", [](PasteBench& b) { b.input.close(kEditor); }, kEditor, text::kTargetClosed},
      {"keys held past the limit", [](PasteBench& b) { b.input.hold_modifiers(true); }, kEditor, text::kKeysHeld},
      {"discarded while waiting",
       [](PasteBench& b) {
         b.input.hold_modifiers(true);
         b.on_stage = [&b](PasteStage s) {
           if (s == PasteStage::clipboard_written) b.current = false;
         };
       },
       kEditor, text::kDiscarded},
      {"someone copied",
       [](PasteBench& b) {
         b.on_stage = [&b](PasteStage s) {
           if (s == PasteStage::clipboard_written) b.clipboard.copy_from_other_program({{kTextFormat, "theirs"}});
         };
       },
       kEditor, text::kClipboardChanged},
      {"context changed", [](PasteBench& b) { b.context = false; }, kEditor, text::kFocusChanged},
      {"password field focused",
       [](PasteBench& b) { b.input.edit(kEditor, [](SimAppWindow& w) { w.control = "password"; }); }, kEditor,
       text::kFocusChanged},
      {"newer dictation elsewhere",
       [](PasteBench& b) {
         b.input.focus(kOther);
         b.newer = true;
       },
       kEditor, text::kNewerSession},
      {"focus refused",
       [](PasteBench& b) {
         b.input.focus(kOther);
         b.input.refuse_focus(true);
       },
       kEditor, text::kFocusRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteBench b;
    if (c.arrange) c.arrange(b);
    auto outcome = b.paste(c.target, false);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->copied);
    EXPECT_FALSE(outcome->pasted);
    EXPECT_EQ(outcome->message, c.message);
    EXPECT_EQ(b.input.pastes(), 0u);
    EXPECT_EQ(b.editor_text(), "Dear ");
    if (c.message != text::kClipboardChanged) {
      EXPECT_EQ(b.clipboard.read_text(), "hello");
    }
  }
}

TEST(PasteCoreTest, HeldKeysShowTheHintOnceAndWaitLongerWhileAnotherDictationRecords) {
  PasteBench b;
  b.input.hold_modifiers(true);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(b.paste(kEditor, false)->message, text::kKeysHeld);
  EXPECT_EQ(b.hints, 1);
  EXPECT_NE(std::ranges::find(b.stages, "keys_released"), b.stages.end());

  // Another dictation: the wait goes on past the usual limit until the keys are let go.
  PasteBench busy;
  busy.busy = true;
  busy.input.hold_modifiers(true);
  std::jthread release([&] {
    std::this_thread::sleep_for(150ms);
    busy.input.hold_modifiers(false);
  });
  started = std::chrono::steady_clock::now();
  auto outcome = busy.paste(kEditor, false);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  EXPECT_TRUE(outcome->pasted);
  EXPECT_EQ(busy.editor_text(), "Dear hello");
}

TEST(PasteCoreTest, PreservedClipboardComesBackOnceTheTargetTookTheText) {
  PasteBench b;
  b.input.focus(kOther);  // the focus went elsewhere; it is given back
  auto outcome = b.paste();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->pasted);
  EXPECT_EQ(outcome->message, text::kRestoredNoHistory);
  EXPECT_EQ(b.editor_text(), "Dear hello");
  EXPECT_EQ(b.clipboard.content(), (ClipboardSnapshot{{kTextFormat, "earlier"}, {"image/png", "PNG"}}));
  EXPECT_EQ(b.stages, (std::vector<std::string>{"clipboard_written", "keys_released", "foreground_ready",
                                                "clipboard_read_tracking", "paste_sent", "clipboard_read_target",
                                                "clipboard_restored"}));

  PasteBench empty;
  empty.clipboard.restore({});
  EXPECT_EQ(empty.paste()->message, text::kRestoredWasEmpty);
  EXPECT_TRUE(empty.clipboard.content().empty());

  PasteBench secret;
  EXPECT_EQ(secret.paste(kEditor, true, true)->message, text::kRestoredPrivate);
}

TEST(PasteCoreTest, ClipboardIsLeftWithTheDictationWhenRestoringIsNotSafe) {
  // A copy made after the paste is kept.
  PasteBench newer;
  newer.on_stage = [&](PasteStage s) {
    if (s == PasteStage::paste_sent) newer.clipboard.copy_from_other_program({{kTextFormat, "theirs"}});
  };
  EXPECT_EQ(newer.paste()->message, std::string(text::kPasteSent) + text::kNewerCopyKept);
  EXPECT_EQ(newer.clipboard.read_text(), "theirs");

  // Input refused: nothing is restored, and where the desktop's keyboard access is why, the user
  // is told what it said.
  using enum platform::PasteConsent;
  for (const auto& [consent, message] :
       {std::pair{not_needed, text::kPasteBlocked}, std::pair{refused, text::kKeyboardRefused},
        std::pair{failed, text::kKeyboardFailed}, std::pair{asking, text::kKeyboardAsking}}) {
    PasteBench blocked;
    blocked.consent = consent;
    blocked.input.refuse_input(true);
    auto outcome = blocked.paste();
    EXPECT_FALSE(outcome->pasted);
    EXPECT_EQ(outcome->message, message);
    EXPECT_EQ(blocked.clipboard.read_text(), "hello");
  }

  // A clipboard that cannot be kept is said so, and the paste goes ahead.
  PasteBench unreadable;
  unreadable.clipboard.set_unreadable(true);
  auto outcome = unreadable.paste();
  EXPECT_TRUE(outcome->pasted);
  EXPECT_EQ(outcome->message, std::string(text::kPasteSent) + text::kNotPreserved);
  EXPECT_EQ(unreadable.stages.front(), "clipboard_preservation_unavailable");

  // Discarded before anything was written: a failure, the clipboard untouched.
  PasteBench discarded;
  discarded.current = false;
  EXPECT_EQ(discarded.paste().error(), text::kDiscardedBeforeInsert);
  EXPECT_EQ(discarded.clipboard.read_text(), "earlier");
}

TEST(PasteCoreTest, WithoutReadTrackingThePasteIsConfirmedFromTheTargetsText) {
  PasteBench seen;
  seen.clipboard.set_tells_readers(false);
  auto outcome = seen.paste();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->message, text::kRestoredNoHistory);
  EXPECT_EQ(seen.stages, (std::vector<std::string>{"clipboard_written", "keys_released", "foreground_ready",
                                                   "clipboard_target_observable", "paste_sent", "clipboard_restored"}));
  EXPECT_EQ(seen.clipboard.read_text(), "earlier");

  // An application that exposes nothing: the dictation stays on the clipboard, and says so.
  PasteBench unseen;
  unseen.clipboard.set_tells_readers(false);
  unseen.input.edit(kEditor, [](SimAppWindow& w) { w.exposes_text = false; });
  outcome = unseen.paste();
  EXPECT_TRUE(outcome->pasted);
  EXPECT_EQ(outcome->message, std::string(text::kPasteSent) + text::kUnverified);
  EXPECT_NE(std::ranges::find(unseen.stages, "clipboard_target_unobservable"), unseen.stages.end());
  EXPECT_EQ(unseen.clipboard.read_text(), "hello");
}

TEST(TargetTextObservationTest, ExpectsTheSelectionReplacedAndComparesWithNormalisedNewlines) {
  using platform::FocusedText;
  struct Case {
    const char* name;
    FocusedText now;
    std::string dictation;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"selection replaced", {"e", "Hello ", "world", ""}, "there", "Hello there"},
      {"caret inside", {"e", "ab", "", "cd"}, "X", "abXcd"},
      {"line ends", {"e", "one\r\n", "", "\rtwo"}, "a\r\nb", "one\na\nb\ntwo"},
      {"nothing would change", {"e", "", "", ""}, "", std::nullopt},
      {"same text as selected", {"e", "a", "same", "b"}, "same", std::nullopt},
      {"text not read whole", {"e", "", "sel", "", false}, "x", std::nullopt},
      {"too long", {"e", std::string(65536, 'a'), "", ""}, "b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = expect_paste(c.now, c.dictation);
    EXPECT_EQ(e ? std::optional(e->expected) : std::nullopt, c.expected);
  }
  PasteExpectation e{"e", "Hello there"};
  EXPECT_TRUE(shows_paste(e, FocusedText{"e", "Hello ", "", "there"}));
  EXPECT_FALSE(shows_paste(e, FocusedText{"other", "Hello there", "", ""}));  // focus moved
  EXPECT_FALSE(shows_paste(e, std::nullopt));
}

TEST(TargetTextObservationTest, ObserverAnswersForItsOwnWatchUntilTheFocusMoves) {
  SimClipboard clipboard;
  SimSyntheticInput input(clipboard);
  input.open(kEditor, {"Letter", "Hello ", std::string("world"), true});
  input.focus(kEditor);
  PasteObserver observer;
  auto watch = observer.start(input, kEditor, "there");
  ASSERT_TRUE(watch);
  EXPECT_FALSE(observer.landed(*watch));
  ASSERT_TRUE(clipboard.write_text("there", false));
  ASSERT_TRUE(input.send_paste());
  EXPECT_TRUE(observer.landed(*watch));

  // A newer observation replaces the older one.
  auto newer = observer.start(input, kEditor, "again");
  ASSERT_TRUE(newer);
  EXPECT_FALSE(observer.landed(*watch));
  ASSERT_TRUE(input.send_paste());
  input.edit(kEditor, [](SimAppWindow& w) { w.control = "other entry"; });
  EXPECT_FALSE(observer.landed(*newer));             // the focus moved to another control
  EXPECT_FALSE(observer.start(input, kOther, "x"));  // nothing open there
}

TEST(DeliveryTargetsTest, ListKeepsThirtyTwoSessionsAndClaimsEachJobOnce) {
  DeliveryTargets t;
  t.record_session_target("s0", kEditor);
  t.mark_session_captured("s0");
  auto first = t.deliverable_sequence("s0");
  ASSERT_TRUE(first);
  t.record_session_target("s0", kOther);  // a new start target keeps the entry
  EXPECT_EQ(t.deliverable_sequence("s0"), first);
  EXPECT_EQ(t.target_for("s0", true), kOther);  // no stop target: the start one

  t.mark_session_canceled("unknown");
  EXPECT_FALSE(t.has_entry("unknown"));
  t.forget_session_target("s0");
  EXPECT_TRUE(t.has_entry("s0"));  // captured entries stay

  for (int i = 1; i <= 32; ++i) t.record_session_target("s" + std::to_string(i), std::nullopt);
  EXPECT_FALSE(t.deliverable_sequence("s0"));
  EXPECT_TRUE(t.has_newer_entry(*first));

  EXPECT_TRUE(t.claim_delivery("job"));
  EXPECT_FALSE(t.claim_delivery("job"));
  t.withdraw_claim("job");
  EXPECT_TRUE(t.claim_delivery("job"));
}

TEST(DeliveryTargetsTest, StopTargetIsAnotherProgramsWindowAndAppNamesAreShortAndTrimmed) {
  SimClipboard clipboard;
  SimSyntheticInput input(clipboard);
  input.open(kEditor, {"Notes", "", std::nullopt, true, "  Notes  "});
  input.open(kOther, {"Other", "", std::nullopt, true, std::string(81, 'x')});
  TargetWindow own{14, kOwnPid, 9};
  input.open(own, {"Panel", "", std::nullopt, true, "Panel"});
  DeliveryTargets t;
  input.focus(kEditor);
  t.remember_delivery_target("s", &input);
  input.focus(own);
  t.refresh_delivery_target("s", &input, kOwnPid);
  EXPECT_EQ(t.target_for("s", true), kEditor);
  input.focus(kOther);
  t.refresh_delivery_target("s", &input, kOwnPid);
  EXPECT_EQ(t.target_for("s", true), kOther);
  EXPECT_EQ(t.target_for("s", false), kEditor);

  EXPECT_EQ(target_app_name(&input, kEditor), "Notes");
  EXPECT_EQ(target_app_name(&input, kOther), std::nullopt);
}

TEST(ContextCaptureTest, CapturesWhatTheModeAsksForAndRefusesWhatIsUnsafe) {
  SimClipboard clipboard;
  SimSyntheticInput input(clipboard);
  input.open(kEditor, {"Letter", "", std::string("selected words"), true});
  input.focus(kEditor);
  clipboard.copy_from_other_program({{kTextFormat, "copied"}});
  ContextWorker worker(&input, &clipboard, kOwnPid);
  auto profile = [](ModeKind kind, bool app, bool selection, bool clip) {
    return ModeProfileView{kind, {app, selection, clip}};
  };

  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::regular, true, true, true), kEditor), ContextSnapshot{});
  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::super, true, true, true), kEditor),
            (ContextSnapshot{"Letter", "selected words", "copied"}));
  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::super, false, false, true), std::nullopt),
            (ContextSnapshot{"", "", "copied"}));
  // A password manager's copy counts as no text.
  clipboard.copy_from_other_program(
      {{kTextFormat, "hunter2"}, {platform::kSecretHintFormat, platform::kSecretHintValue}});
  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::super, false, false, true), std::nullopt)->clipboard, "");
  clipboard.copy_from_other_program({{kTextFormat, std::string(65537, 'c')}});
  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::super, false, false, true), std::nullopt).error(),
            "Clipboard context is too large.");

  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::super, true, false, false), std::nullopt).error(),
            "Start this context-enabled mode with its global shortcut in the target application.");
  input.focus(kOther);
  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::super, true, false, false), kEditor).error(),
            "Application focus changed before recording. Start again in the target application.");
  input.focus(kEditor);
  input.open(kEditor, {"Letter", "", std::string(65537, 's'), true});
  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::super, false, true, false), kEditor).error(),
            "Select a smaller passage (maximum 64 KiB).");
  input.open(kEditor, {"Letter", "", std::string(65536, 's'), true});
  EXPECT_TRUE(worker.capture_context("a", profile(ModeKind::super, false, true, false), kEditor));
  input.open(kEditor, {"Letter", "", std::string(" "), true});
  EXPECT_EQ(worker.capture_context("a", profile(ModeKind::command, false, false, false), kEditor).error(),
            "Command mode needs accessible selected text in the target app. Select text and start with the global "
            "shortcut.");
}

TEST(ContextCaptureTest, RecheckHoldsOnlyWhileTheSameSelectionHasTheFocus) {
  SimClipboard clipboard;
  SimSyntheticInput input(clipboard);
  input.open(kEditor, {"Letter", "", std::string("old words"), true});
  input.focus(kEditor);
  ContextWorker worker(&input, &clipboard, kOwnPid);
  ModeProfileView command{ModeKind::command, {false, true, false}};

  ASSERT_TRUE(worker.capture_context("first", command, kEditor));
  EXPECT_TRUE(worker.context_unchanged("first"));
  EXPECT_FALSE(worker.context_unchanged("other"));
  input.open(kEditor, {"Letter", "", std::string("new words"), true});
  EXPECT_FALSE(worker.context_unchanged("first"));
  input.open(kEditor, {"Letter", "", std::string("old words"), true});
  input.focus(kOther);
  EXPECT_FALSE(worker.context_unchanged("first"));
  input.focus(kEditor);
  // The same words selected elsewhere, or in another control, are not the captured selection.
  input.edit(kEditor, [](SimAppWindow& w) { w.text = "x"; });
  EXPECT_FALSE(worker.context_unchanged("first"));
  input.edit(kEditor, [](SimAppWindow& w) {
    w.text = "";
    w.control = "another entry";
  });
  EXPECT_FALSE(worker.context_unchanged("first"));
  input.edit(kEditor, [](SimAppWindow& w) { w.control = "entry"; });

  EXPECT_TRUE(worker.discard_captured_context("other"));
  EXPECT_TRUE(worker.context_unchanged("first"));
  EXPECT_TRUE(worker.discard_captured_context(std::nullopt));
  EXPECT_FALSE(worker.context_unchanged("first"));

  ASSERT_TRUE(worker.capture_context("first", command, kEditor));
  ASSERT_TRUE(worker.capture_context("second", command, kEditor));
  EXPECT_FALSE(worker.context_unchanged("first"));
  EXPECT_TRUE(worker.context_unchanged("second"));
}

class DeliverCommandTest : public ::testing::Test {
 protected:
  DeliverCommandTest() {
    f.shell->preferences =
        std::make_shared<PreferencesArea>(f.tmp.path(), Preferences{}, f.desktop, f.shell->maintenance);
    f.shell->delivery.own_pid = kOwnPid;
    f.shell->delivery.timing = quick();
    f.desktop.sim_input().open(kEditor, {"Notes", "", std::nullopt, true, "Notes"});
    f.desktop.sim_input().focus(kEditor);
  }
  Delivery delivery(const std::string& session, const std::string& job) {
    return {*Uuid::parse(session), session, job, false, "hello"};
  }
  std::string last_delivery() {
    std::ifstream in(f.tmp.path() / "State" / "last-delivery.json");
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  testing::ShellFixture f;
  const std::string session = "00000000-0000-4000-8000-00000000000a";
};

TEST_F(DeliverCommandTest, PastesOnceIntoTheRecordedTargetAndNamesTheApplication) {
  std::filesystem::create_directories(f.tmp.path() / "State");
  auto& targets = f.shell->delivery.targets;
  EXPECT_EQ(
      deliver_checked(f.shell->delivery_context, delivery(session, "job-1")).error(),
      "Only a dictation recorded since Velloran Dictate started is inserted automatically. Copy it from history.");

  targets.remember_delivery_target(session, f.desktop.input());
  targets.mark_session_captured(session);
  auto answer = deliver_checked(f.shell->delivery_context, delivery(session, "job-1"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            (json::Value{{"copied", true}, {"pasted", true}, {"message", text::kPasteSent}, {"app", "Notes"}}));
  EXPECT_EQ(f.desktop.sim_input().app_window(kEditor)->text, "hello");
  EXPECT_TRUE(targets.session_delivered(session));
  EXPECT_EQ(last_delivery(),
            R"({"copied":true,"message":"Copied; paste sent to the active application.","pasted":true})");
  EXPECT_EQ(deliver_checked(f.shell->delivery_context, delivery(session, "job-1")).error(), "Already delivered.");
}

TEST_F(DeliverCommandTest, ADeliveryThatFailedBeforeTheClipboardChangedMayBeTriedAgain) {
  std::filesystem::create_directories(f.tmp.path() / "State");
  auto& targets = f.shell->delivery.targets;
  targets.mark_session_captured(session);  // started from the main window: no target
  targets.mark_session_canceled(session);
  EXPECT_FALSE(deliver_checked(f.shell->delivery_context, delivery(session, "job-2")));

  const std::string other = "00000000-0000-4000-8000-00000000000b";
  targets.mark_session_captured(other);
  f.shell->quitting->store(true);  // discarded before the text was written
  EXPECT_EQ(deliver_checked(f.shell->delivery_context, delivery(other, "job-3")).error(), text::kDiscardedBeforeInsert);
  EXPECT_EQ(last_delivery(),
            R"({"copied":false,"message":"The dictation was discarded before its text was inserted.","pasted":false})");
  f.shell->quitting->store(false);
  auto answer = deliver_checked(f.shell->delivery_context, delivery(other, "job-3"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (json::Value{{"copied", true}, {"pasted", false}, {"message", text::kNoTarget}}));
  EXPECT_EQ(f.desktop.sim_clipboard().read_text(), "hello");
}

TEST_F(DeliverCommandTest, PageChecksComeFirst) {
  auto call = [&](std::string args) { return f.call("main", "deliver_transcript", std::move(args)); };
  struct Case {
    std::string text, session, job, answer;
  };
  const Case cases[] = {
      {" \t\n\u3000", session, session, "No usable transcript to copy."},
      {std::string("a\0b", 3), session, session, "No usable transcript to copy."},
      {"hello", "nope", session, "Invalid completed session."},
      {"hello", session, "nope", "Invalid completed job."},
  };
  for (const auto& c : cases) {
    json::Value args{{"sessionId", c.session}, {"jobId", c.job}, {"text", c.text}};
    auto answer = call(args.dump());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.answer);
  }
  EXPECT_FALSE(f.call("overlay", "deliver_transcript", R"({"sessionId":"a","jobId":"b","text":"c"})").ok);

  EXPECT_FALSE(unusable_text(std::string(4 * 1024 * 1024, 'a')));
  EXPECT_TRUE(unusable_text(std::string(4 * 1024 * 1024 + 1, 'a')));
  EXPECT_FALSE(unusable_text("\u00a0word\u3000"));
}

// A dictation bound to a writing mode: only its live attempt's own text is pasted, the check reads
// the attempt once without waiting for the mode, and the paste leaves the job's receipt.
TEST_F(DeliverCommandTest, ABoundDictationPastesOnlyItsModesResultAndRecordsTheReceipt) {
  auto runtime = api::shared_runtime().value();
  auto store = runtime->writing_modes().value();
  api::Job job;
  job.id = Uuid::generate_v4();
  job.request.recording_id = *Uuid::parse(session);
  job.status = api::JobStatus::succeeded(
      {api::Transcript{"Raw words.", api::ModelSelection{api::ProviderId::openai, "gpt-4o-transcribe"},
                       api::ExecutionLocation::cloud, api::InputLanguage::en, api::OutputLanguage::preserve()},
       api::CleanupResult::off()});
  std::filesystem::create_directories(runtime->jobs()->jobs_dir);
  ASSERT_TRUE(api::write_store_json(runtime->jobs()->jobs_dir / (job.id.str() + ".json"), job));
  auto regular = store->fetch_mode_settings().value().profiles[0];
  ASSERT_TRUE(api::modes::save_mode_snapshot(*store, regular, {}, job.request.recording_id, false));
  auto deliver = [&](const std::string& text) {
    json::Value args{{"sessionId", session}, {"jobId", job.id.str()}, {"text", text}};
    return f.call("main", "deliver_transcript", args.dump());
  };
  // The transcript is not pasted before the mode has produced its result.
  EXPECT_EQ(deliver("Raw words.").value, "Mode processing has not completed. Original text is retained.");
  ASSERT_TRUE(api::modes::process_captured_recording(store, job.id).value());

  f.shell->delivery.targets.remember_delivery_target(session, f.desktop.input());
  f.shell->delivery.targets.mark_session_captured(session);
  EXPECT_EQ(deliver("Other words.").value,
            "Mode processing did not produce this result. Copy the saved original or retry processing.");
  auto answer = deliver("Raw words.");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(f.desktop.sim_input().app_window(kEditor)->text, "Raw words.");
  auto receipt = json::Value::parse(api::read_file(store->dir() / job.id.str() / "delivery").value_or("null"));
  EXPECT_EQ(receipt["attempt_id"], job.id.str()) << receipt;
  EXPECT_EQ(receipt["pasted"], true) << receipt;
  EXPECT_EQ(receipt["app"], "Notes") << receipt;
}

}  // namespace
}  // namespace quorin::desktop
