#include "shell/session/dictation.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "bridge/trust.h"
#include "lib/product.h"
#include "shell/preferences/shortcut_text.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;
constexpr auto kTapLimit = 300ms;
constexpr auto kPollPeriod = 20ms;
constexpr const char* kTapTitle = "Hold to dictate";
constexpr const char* kTapDetail = "Recording lasts as long as you hold the shortcut. Hold it while you speak.";
constexpr std::string_view kBusyMaintenance =
    with_product_name<"{product} is finishing a settings or history change. Press the shortcut again in a moment.">;
constexpr std::string_view kBusyReloading =
    with_product_name<"{product} is reloading after clearing history. Press the shortcut again in a moment.">;
constexpr std::string_view kStillStarting =
    with_product_name<"{product} is still starting. Press the shortcut again in a moment.">;

std::string command_message(const std::string& epoch, std::string_view action, const std::string& session) {
  return json::Value{{"version", 1},     {"kind", "command"},
                     {"epoch", epoch},   {"command_id", Uuid::generate_v4().str()},
                     {"action", action}, {"session_id", session}}
      .dump();
}

void send_start(SessionContext& area, const std::optional<json::Value>& copy, std::optional<std::string> mode) {
  auto& session = area.state;
  if (dictation_under_way(session, copy)) return;
  auto permit = area.maintenance.try_acquire();
  if (!permit) return show_notice(area, std::nullopt, kBusyTitle, kBusyMaintenance, kBusyNoticeMs);
  if (area.cleanup_reload.load()) return show_notice(area, std::nullopt, kBusyTitle, kBusyReloading, kBusyNoticeMs);
  if (!copy) return show_notice(area, std::nullopt, "Starting", kStillStarting, kBusyNoticeMs);
  const auto* epoch = message_text(*copy, "epoch");
  if (!epoch) return;

  const Uuid id = Uuid::generate_v4();
  const std::string id_text = id.str();
  auto pressed = session.shortcut_pressed_at.take();
  if (pressed && std::chrono::steady_clock::now() - *pressed < 2s)
    area.latency.start_attempt(id, "shortcut_pressed", *pressed);
  else
    area.latency.mark(id, "start_requested");
  // The user speaks as they press: the microphone listens from now on, and the capture the page
  // starts begins with what it heard.
  if (!area.probe) area.recorder.listen_ahead(id);
  if (mode)
    session.pending_mode.set(std::pair{id_text, std::move(*mode)});
  else
    session.pending_mode.set(std::nullopt);
  if (auto remember = session.targets.get().remember) remember(id_text);
  session.pending_hold.set(SessionAddress{*epoch, id_text});
  session.pending_start.set(id_text);
  area.latency.mark(id, "start_dispatched");
  emit_to(area.desktop, kMainLabel, "quorin-command", command_message(*epoch, "start", id_text));
}

// The shell keeps the stops it takes: the microphone stops now, whether the page that started the
// capture takes the stop, is frozen or is gone, and a new page finds the recording to hand on.
void take_stop(SessionContext& area, const std::string& id) {
  auto uuid = Uuid::parse(id);
  if (!uuid) return;
  area.latency.mark(*uuid, "stop_accepted");
  area.state.stops.add(*uuid, std::chrono::steady_clock::now());
  if (area.links.stop_capture) area.links.stop_capture(*uuid);
}

void send_other(SessionContext& area, const std::optional<json::Value>& copy, std::string_view action,
                const std::optional<SessionAddress>& target) {
  auto& session = area.state;
  if (!copy) {
    if (auto carried = session.carried.get(); carried && (!target || target->second == *carried)) {
      if (action == "stop") take_stop(area, *carried);
      session.carried_action.set(std::string(action));
    }
    return;
  }
  std::optional<std::string> id = session.pending_start.get();
  if (!id)
    if (const auto* text = message_text(*copy, "session_id")) id = *text;
  const auto* epoch = message_text(*copy, "epoch");
  if (!epoch || !id) return;
  // A capture carried over from the old page is the same dictation under the new page's epoch.
  if (target && (target->second != *id || (target->first != *epoch && session.carried.get() != *id))) return;
  if (action == "stop") take_stop(area, *id);
  emit_to(area.desktop, kMainLabel, "quorin-command", command_message(*epoch, action, *id));
  session.pending_start.with([&](auto& pending) {
    if (pending == *id) pending.reset();
  });
}

// Session `id` was asked for and its capture has not begun yet.
bool session_starting(SessionState& session, const std::string& id) {
  if (session.pending_start.get() == id) return true;
  auto copy = session.message();
  const auto* current = copy ? message_text(*copy, "session_id") : nullptr;
  return current && *current == id && session_state_is(*copy, "requesting");
}

void emit_hotkey(platform::Desktop& desktop, std::string_view chord, bool pressed) {
  emit_to(desktop, kMainLabel, "quorin-hotkey", json::Value{{"chord", chord}, {"pressed", pressed}}.dump());
}

// A dictation is under way, or a capture carried over to a page still loading.
bool under_way_or_carried(SessionState& session) {
  const auto copy = session.message();
  return dictation_under_way(session, copy) || (!copy && session.carried.get());
}

// The latency record's press is on the steady clock, as its other marks are; the tap rule's is
// on the session's, with when a command was `made` where it says so.
void mark_press(SessionContext& area, std::optional<SteadyTime> made) {
  area.state.shortcut_pressed_at.set(std::chrono::steady_clock::now());
  area.state.pressed_at.store(area.clock.now());
  area.state.pressed_made.set(made);
}

// Starts a dictation and tells the page how it ends, for the words it shows: at the release, or
// at the next press. True when a dictation waits for its stop: the session took this start, or
// one before it that is still waiting.
bool start_dictation(SessionContext& area, bool hold, bool ends_at_release,
                     std::optional<SteadyTime> made = std::nullopt) {
  auto& session = area.state;
  mark_press(area, made);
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

// The tap rule, and the release's stop: the hold lasted from the press to the release, or from
// when its start command was made to when its stop was `made`, where both say so.
void release_hold(SessionContext& area, const std::string& recording, std::optional<SteadyTime> made = std::nullopt) {
  auto& session = area.state;
  auto hold = session.pending_hold.take();
  if (!hold) return;
  const auto pressed_made = session.pressed_made.get();
  const auto held = made && pressed_made ? *made - *pressed_made : area.clock.now() - session.pressed_at.load();
  if (session.held_start.exchange(false) && held < kTapLimit) {
    show_notice(area, std::nullopt, kTapTitle, kTapDetail, 2600);
    return send_session_command(area, "cancel", std::move(*hold));
  }
  watch_release(area, recording, std::move(*hold), area.clock.now());
}

}  // namespace

void send_session_command(SessionContext& area, std::string_view action, std::optional<SessionAddress> target,
                          std::optional<std::string> mode) {
  if (area.quitting->load()) return;
  auto copy = area.state.message();
  if (action == "start")
    send_start(area, copy, std::move(mode));
  else
    send_other(area, copy, action, target);
}

bool dictation_under_way(const SessionState& session, const std::optional<json::Value>& message) {
  return session.pending_start.get() || (message && session_in_capture(*message));
}

void start_or_stop(SessionContext& area, std::optional<std::string> mode) {
  if (dictation_under_way(area.state, area.state.message())) return send_session_command(area, "stop");
  send_session_command(area, "start", std::nullopt, std::move(mode));
}

void mode_pressed(SessionContext& area, std::string profile_id) {
  if (auto status = area.recorder.status(); status && status->active) return send_session_command(area, "stop");
  start_or_stop(area, std::move(profile_id));
}

bool recording_pressed(SessionContext& area, bool toggle) {
  emit_hotkey(area.desktop, "recording", true);
  if (!toggle) return start_dictation(area, true, true);
  if (under_way_or_carried(area.state))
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

bool start_command(SessionContext& area, bool ends_at_release, std::optional<SteadyTime> made) {
  if (under_way_or_carried(area.state)) return true;
  emit_hotkey(area.desktop, "recording", true);
  return start_dictation(area, true, ends_at_release, made);
}

void stop_command(SessionContext& area, const std::string& recording, std::optional<SteadyTime> made) {
  if (!area.state.held_start.load()) {
    if (under_way_or_carried(area.state)) stop_dictation(area);
    return;
  }
  emit_hotkey(area.desktop, "recording", false);
  release_hold(area, recording, made);
}

const std::string* message_text(const json::Value& message, const char* key) {
  if (!message.is_object()) return nullptr;
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool session_state_is(const json::Value& message, std::string_view state) {
  const auto* text = message_text(message, "state");
  return text && *text == state;
}

bool session_in_capture(const json::Value& message) {
  return session_state_is(message, "requesting") || session_state_is(message, "capturing");
}

bool session_after_stop(const json::Value& message) {
  return session_state_is(message, "saving") || session_state_is(message, "saved") ||
         session_state_is(message, "queued") || session_state_is(message, "transcribing");
}

std::optional<std::string> session_id_of(const json::Value& message) {
  const auto* id = message_text(message, "session_id");
  return id ? std::optional(*id) : std::nullopt;
}

}  // namespace quorin::desktop
