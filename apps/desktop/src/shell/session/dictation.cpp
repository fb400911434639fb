#include "shell/session/dictation.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "bridge/trust.h"
#include "shell/preferences/shortcut_text.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;
constexpr auto kTapLimit = 300ms;
constexpr auto kPollPeriod = 20ms;
constexpr const char* kTapTitle = "Hold to dictate";
constexpr const char* kTapDetail = "Recording lasts as long as you hold the shortcut. Hold it while you speak.";

void emit_hotkey(platform::Desktop& desktop, std::string_view chord, bool pressed) {
  emit_to(desktop, kMainLabel, "quorin-hotkey", json::Value{{"chord", chord}, {"pressed", pressed}}.dump());
}

// A dictation is under way: a start on its way to the page, or the page capturing (a capture
// carried over to a page still loading counts too).
bool dictation_under_way(SessionState& session) {
  if (session.pending_start.get()) return true;
  auto copy = session.message();
  return copy ? session_in_capture(*copy) : session.carried.get().has_value();
}

// The latency record's press is on the steady clock, as its other marks are; the tap rule's is
// on the session's.
void mark_press(SessionContext& area) {
  area.state.shortcut_pressed_at.set(std::chrono::steady_clock::now());
  area.state.pressed_at.store(area.clock.now());
}

// Starts a dictation and tells the page how it ends, for the words it shows: at the release, or
// at the next press. True when a dictation waits for its stop: the session took this start, or
// one before it that is still waiting.
bool start_dictation(SessionContext& area, bool hold, bool ends_at_release) {
  auto& session = area.state;
  mark_press(area);
  session.held_start.store(hold);
  const auto before = session.pending_start.get();
  send_session_command(area, "start");
  if (auto id = session.pending_start.get(); id && id != before)
    emit_to(area.desktop, kMainLabel, "quorin-dictation-finish",
            json::Value{{"session_id", *id}, {"finish", ends_at_release ? "release" : "press"}}.dump());
  return session.pending_hold.get().has_value();
}

// Sends the stop of `hold` once the page has begun its capture, polling (up to the microphone's
// listening bound from `asked`): a stop that reaches the page while it is still opening the
// capture ends the dictation as canceled, and what the microphone heard since the press would be
// lost.
void stop_once_started(SessionContext& area, SessionAddress hold, SteadyTime asked) {
  if (!session_starting(area.state, hold.second) || area.clock.now() - asked >= kListenAheadLimit)
    return send_session_command(area, "stop", std::move(hold));
  area.clock.after(kPollPeriod, [&area, hold = std::move(hold), asked]() mutable {
    stop_once_started(area, std::move(hold), asked);
  });
}

// Polls until no key of the recording text is down, then stops once the page has begun the
// capture.
void watch_release(SessionContext& area, std::string recording, SessionAddress hold, SteadyTime released) {
  auto* keys = area.desktop.keyboard_observer();
  auto codes = parse_modifier_only_shortcut(recording).value_or(KeyCodes{});
  const bool held = keys && std::ranges::any_of(codes, [&](std::uint32_t code) {
                      return keys->is_down(code) || (code == 91 && keys->is_down(92));
                    });
  if (!held) return stop_once_started(area, std::move(hold), released);
  area.clock.after(kPollPeriod, [&area, recording = std::move(recording), hold = std::move(hold), released]() mutable {
    watch_release(area, std::move(recording), std::move(hold), released);
  });
}

// Ends the dictation under way, transcribed: the microphone has listened since the start, so a
// stop before the page's capture began waits for it.
void stop_dictation(SessionContext& area) {
  auto& session = area.state;
  session.held_start.store(false);
  if (auto hold = session.pending_hold.take(); hold && session_starting(session, hold->second))
    return stop_once_started(area, std::move(*hold), area.clock.now());
  send_session_command(area, "stop");
}

// The tap rule, and the release's stop.
void release_hold(SessionContext& area, const std::string& recording) {
  auto& session = area.state;
  auto hold = session.pending_hold.take();
  if (!hold) return;
  if (session.held_start.exchange(false) && area.clock.now() - session.pressed_at.load() < kTapLimit) {
    show_notice(area, std::nullopt, kTapTitle, kTapDetail, 2600);
    return send_session_command(area, "cancel", std::move(*hold));
  }
  watch_release(area, recording, std::move(*hold), area.clock.now());
}

}  // namespace

bool recording_pressed(SessionContext& area, bool toggle) {
  emit_hotkey(area.desktop, "recording", true);
  if (!toggle) return start_dictation(area, true, true);
  if (dictation_under_way(area.state))
    stop_dictation(area);
  else
    start_dictation(area, false, false);
  return true;
}

void recording_released(SessionContext& area, bool toggle, const std::string& recording) {
  emit_hotkey(area.desktop, "recording", false);
  if (!toggle) release_hold(area, recording);
}

void cancel_pressed(SessionContext& area) {
  emit_hotkey(area.desktop, "cancel", true);
  send_session_command(area, "cancel");
}

void start_command(SessionContext& area, bool ends_at_release) {
  if (dictation_under_way(area.state)) return;
  emit_hotkey(area.desktop, "recording", true);
  start_dictation(area, true, ends_at_release);
}

void stop_command(SessionContext& area, const std::string& recording) {
  if (!area.state.held_start.load()) {
    if (dictation_under_way(area.state)) stop_dictation(area);
    return;
  }
  recording_released(area, false, recording);
}

}  // namespace quorin::desktop
