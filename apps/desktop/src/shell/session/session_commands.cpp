#include "shell/session/session_commands.h"

#include "bridge/trust.h"
#include "lib/product.h"
#include "shell/preferences/placement.h"
#include "shell/preferences/preferences_area.h"
#include "shell/session/dictation.h"
#include "shell/session/session.h"

namespace quorin::desktop {

namespace {

constexpr std::string_view kCouldNotStart =
    with_product_name<"{product} could not start a new dictation yet. Press the shortcut again in a moment.">;
constexpr std::string_view kKeptTitle = "Dictation saved";
constexpr std::string_view kKeptDetail =
    with_product_name<"The recording is kept in the history. Open {product} to transcribe it from there.">;
constexpr std::uint64_t kKeptNoticeMs = 8000;
constexpr std::size_t kMaxSessionMessage = 4096;

using Call = CommandCall<SessionContext>;

Preferences preferences_of(const SessionContext& area) {
  return area.preferences ? area.preferences->current() : Preferences{};
}

std::shared_ptr<platform::Window> overlay(SessionContext& area) { return area.desktop.windows().window(kOverlayLabel); }

json::Value member(const json::Value& message, const char* key) {
  if (!message.is_object()) return nullptr;
  auto it = message.find(key);
  return it == message.end() ? json::Value() : *it;
}

std::optional<std::uint64_t> revision(const json::Value& message) {
  auto r = member(message, "revision");
  return json::as_u64(r);
}

void emit_waiting(SessionContext& area) {
  emit_to(area.desktop, kOverlayLabel, "quorin-waiting",
          json::Value{{"count", area.state.waiting_count.load()}}.dump());
}

// Shows (placing it first when hidden) or hides the panel without taking the keyboard focus.
void show_panel(SessionContext& area, platform::Window& panel, bool show, const Preferences& preferences,
                bool replace) {
  if (show && (!panel.visible() || replace)) place_overlay_window(area.desktop, preferences);
  panel.show_no_activate(show);
  if (show) area.state.relay_wake->notify_one();  // a shown panel follows the monitor in use
}

// Steps of a snapshot, under the message lock. False: stale, nothing to relay.
bool take_snapshot(SessionContext& area, const json::Value& m, std::optional<json::Value>& held) {
  auto& session = area.state;
  if (held && member(m, "epoch") == member(*held, "epoch")) {
    auto mine = revision(m), theirs = revision(*held);
    if (!mine || (theirs && *theirs >= *mine)) return false;
  }
  const json::Value session_id = member(m, "session_id"), state = member(m, "state");
  const bool new_dictation = !held || session_id != member(*held, "session_id") ||
                             member(m, "epoch") != member(*held, "epoch") ||
                             (state != member(*held, "state") && state == "requesting");
  if (new_dictation) session.dismissed.set(std::nullopt);
  const bool changed = !held || state != member(*held, "state") || session_id != member(*held, "session_id");
  // A new page's first snapshot finds the cues as the capture carried over from the old one left them.
  const bool was = held ? session_state_is(*held, "capturing") : session.cues_on.load(),
             now = session_state_is(m, "capturing");
  if (was != now) set_recording_cues(area, now, true);
  held = m;
  session.carried.with([&](auto& carried) {
    if (carried && (session_id != *carried || !session_in_capture(m))) {
      carried.reset();
      session.carried_action.set(std::nullopt);
    }
  });

  if (session_id.is_string()) {
    const auto& s = session_id.get_ref<const std::string&>();
    if (!session_state_is(m, "requesting"))
      session.pending_start.with([&](auto& pending) {
        if (pending == s) pending.reset();
      });
    // A dictation the page ended before its capture began: what the microphone heard goes.
    if (changed && !session_in_capture(m))
      if (auto id = Uuid::parse(s)) area.recorder.drop_ahead(*id);
    auto targets = session.targets.get();
    if (session_state_is(m, "canceled") && targets.canceled) targets.canceled(s);
    if (session_state_is(m, "capturing") && targets.captured) targets.captured(s);
  }

  const auto preferences = preferences_of(area);
  const bool show = should_show_panel(area, m);
  if (auto panel = overlay(area))
    show_panel(area, *panel, show, preferences, show && panel->visible() && overlay_needs_monitor_change(area));

  if (changed && session_id.is_string())
    if (auto id = Uuid::parse(session_id.get_ref<const std::string&>())) {
      if (session_state_is(m, "requesting"))
        area.latency.mark(*id, "panel_opening");
      else if (session_state_is(m, "capturing"))
        area.latency.mark(*id, "panel_listening");
    }
  if (area.links.tray_refresh) area.links.tray_refresh();
  return true;
}

CommandResult session_event(Call& c) {
  const json::Value& m = c.args.value("message");
  const std::string text = m.dump();
  if (text.size() > kMaxSessionMessage) return std::unexpected(std::string(kInvalidSessionEvent));
  auto version = member(m, "version");
  if (!version.is_number_integer() || version != 1) return std::unexpected(std::string(kInvalidSessionEvent));
  const auto* epoch = message_text(m, "epoch");
  if (!epoch || !Uuid::parse(*epoch)) return std::unexpected(std::string(kInvalidSessionEvent));
  std::optional<std::string> carried;
  if (const auto* kind = message_text(m, "kind"); kind && *kind == "snapshot") {
    auto& session = c.area.state;
    carried = session.carried.get();
    std::lock_guard lock(session.message_mutex);
    if (!take_snapshot(c.area, m, session.last_message)) return json::Value();
    session.relay_wake->notify_one();
  }
  emit_to(c.area.desktop, kOverlayLabel, "quorin-session", text);
  // A new page that did not take over the dictation the old one left: its recording ends, kept,
  // and the user learns where it is.
  if (carried && session_id_of(m) != carried) {
    if (auto uuid = Uuid::parse(*carried); uuid && c.area.links.stop_capture) c.area.links.stop_capture(*uuid);
    show_notice(c.area, std::nullopt, kKeptTitle, kKeptDetail, kKeptNoticeMs);
  }
  // The new page has taken over the carried capture: what was asked of it meanwhile goes to it now.
  if (c.area.state.carried.get())
    if (auto action = c.area.state.carried_action.take()) send_session_command(c.area, *action);
  return json::Value();
}

CommandResult session_refused(Call& c) {
  auto& session = c.area.state;
  const auto id = c.args.text("sessionId");
  session.pending_start.with([&](auto& pending) {
    if (pending == id) pending.reset();
  });
  session.pending_hold.with([&](auto& hold) {
    if (hold && hold->second == id) hold.reset();
  });
  if (auto forget = session.targets.get().forget) forget(id);
  if (auto uuid = Uuid::parse(id)) c.area.recorder.drop_ahead(*uuid);
  if (c.args.optional_text("code") != "canceled")
    show_notice(c.area, std::nullopt, kBusyTitle, kCouldNotStart, kBusyNoticeMs);
  return json::Value();
}

CommandResult session_waiting(Call& c) {
  c.area.state.waiting_count.store(json::as_u64(c.args.value("count")).value_or(0));
  emit_waiting(c.area);
  return json::Value();
}

// The panel's dismissal applies only to the snapshot it was shown.
void dismiss(SessionContext& area, const CommandArgs& args, platform::Window& panel) {
  auto& session = area.state;
  std::lock_guard lock(session.message_mutex);
  if (!session.last_message) return;
  const auto& held = *session.last_message;
  const auto* held_epoch = message_text(held, "epoch");
  auto given_epoch = args.optional_text("epoch");
  if (held_epoch ? given_epoch != *held_epoch : given_epoch.has_value()) return;
  auto held_revision = revision(held);
  const json::Value* given = args.get("revision");
  auto given_revision = given ? json::as_u64(*given) : std::nullopt;
  if (held_revision ? given_revision != held_revision : given_revision.has_value()) return;
  session.dismissed.set(member(held, "session_id"));
  panel.show_no_activate(false);
  if (area.links.tray_refresh) area.links.tray_refresh();
}

void panel_ready(SessionContext& area) {
  emit_to(area.desktop, kOverlayLabel, "quorin-preferences", to_json_text(preferences_of(area)));
  if (area.preferences)
    if (auto theme = area.preferences->theme())
      emit_to(area.desktop, kOverlayLabel, "quorin-theme", to_json_text(*theme));
  if (auto held = area.state.message()) emit_to(area.desktop, kOverlayLabel, "quorin-session", held->dump());
  emit_waiting(area);
}

CommandResult panel_shown(const LatencyMarks& latency, const CommandArgs& args) {
  const json::Value* shown = args.get("shown");
  const std::string* id_text = shown ? message_text(*shown, "session_id") : nullptr;
  auto id = id_text ? Uuid::parse(*id_text) : std::nullopt;
  if (!id) return std::unexpected(std::string(kInvalidAction));
  auto time = [&](const char* key) {
    auto v = member(*shown, key);
    return v.is_number() ? v.get<double>() : -1.0;  // never within the accepted window
  };
  auto via = member(*shown, "via");
  if (session_state_is(*shown, "requesting")) {
    latency.start_from_wall_clock(*id, "panel_opening_received", time("received_ms"));
    latency.start_from_wall_clock(*id, "panel_opening_painted", time("painted_ms"));
    if (via == "event" || via == "sync")
      latency.set_text_detail(*id, "panel_opening_via", via.get_ref<const std::string&>());
  } else if (session_state_is(*shown, "capturing")) {
    latency.start_from_wall_clock(*id, "panel_listening_received", time("received_ms"));
    latency.start_from_wall_clock(*id, "panel_listening_painted", time("painted_ms"));
    if (via == "event" || via == "sync")
      latency.set_text_detail(*id, "panel_listening_via", via.get_ref<const std::string&>());
  } else {
    return std::unexpected(std::string(kInvalidAction));
  }
  return json::Value();
}

CommandResult overlay_action(Call& c) {
  auto action = c.args.text("action");
  if (action == "start" || action == "stop" || action == "cancel" || action == "retry")
    send_session_command(c.area, action);
  else if (action == "dismiss")
    dismiss(c.area, c.args, c.window);
  else if (action == "ready")
    panel_ready(c.area);
  else if (action == "alive") {
    // Answers the panel watchdog's challenge; the watchdog belongs to the panel recovery.
    if (c.args.get("nonce") && c.area.links.panel_alive) c.area.links.panel_alive(*json::as_u64(c.args.value("nonce")));
  } else if (action == "shown")
    return panel_shown(c.area.latency, c.args);
  else if (action == "drag")
    c.window.begin_drag();
  else if (action == "open")
    show_main_window(c.area.desktop);
  else
    return std::unexpected(std::string(kInvalidAction));
  return json::Value();
}

}  // namespace

void emit_to(platform::Desktop& desktop, std::string_view label, std::string_view event, const std::string& payload) {
  if (auto window = desktop.windows().window(label)) window->emit(event, payload);
}

void show_notice(SessionContext& area, std::optional<std::string> session_id, std::string_view title,
                 std::string_view detail, std::uint64_t ms, std::optional<std::string_view> tone) {
  if (session_id) {
    auto copy = area.state.message();
    const auto* current = copy ? message_text(*copy, "session_id") : nullptr;
    if (!current || *current != *session_id) return;
  }
  const auto preferences = preferences_of(area);
  if (area.probe || preferences.visibility == "off") return;
  auto panel = overlay(area);
  if (!panel) return;
  const std::uint64_t sequence = ++area.state.notice_sequence;
  if (ms) area.state.notice_hold_until.set(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
  json::Value notice{{"session_id", session_id ? json::Value(*session_id) : json::Value()},
                     {"text", title},
                     {"detail", detail},
                     {"ms", ms},
                     {"tone", tone ? json::Value(*tone) : json::Value()}};
  panel->emit("quorin-notice", notice.dump());
  show_panel(area, *panel, true, preferences, false);
  if (ms)
    area.scheduler.after(std::chrono::milliseconds(ms), [&area, sequence] { apply_panel_visibility(area, sequence); });
}

bool should_show_panel(SessionContext& area, const json::Value& m) {
  if (area.probe) return false;
  const auto preferences = preferences_of(area);
  if (preferences.visibility == "off") return false;
  if (auto hold = area.state.notice_hold_until.get(); hold && *hold > std::chrono::steady_clock::now()) return true;
  const bool always = preferences.visibility == "always";
  if (session_state_is(m, "canceled") || session_state_is(m, "success") || session_state_is(m, "idle")) return always;
  if (session_state_is(m, "transcribing"))
    if (const auto* id = message_text(m, "session_id"))
      if (auto delivered = area.state.targets.get().delivered; delivered && delivered(*id)) return always;
  auto dismissed = area.state.dismissed.get();
  return !dismissed || *dismissed != member(m, "session_id");
}

namespace {

void follow_cursor_monitor(SessionContext& area) {
  const auto preferences = preferences_of(area);
  if (preferences.visibility == "off") return;
  if (overlay_needs_monitor_change(area)) place_overlay_window(area.desktop, preferences);
}

}  // namespace

void apply_panel_visibility(SessionContext& area, std::uint64_t sequence) {
  if (area.state.notice_sequence.load() != sequence) return;
  area.state.notice_hold_until.set(std::nullopt);
  auto copy = area.state.message();
  const bool show = copy && should_show_panel(area, *copy);
  if (auto panel = overlay(area)) {
    if (show && !panel->visible()) follow_cursor_monitor(area);
    panel->show_no_activate(show);
    if (show) area.state.relay_wake->notify_one();
  }
}

// A hidden panel is moved when it is shown, so nothing asks the display while it is hidden.
bool refresh_overlay_for_status(SessionContext& area) {
  auto panel = overlay(area);
  if (!panel || !panel->visible()) return false;
  follow_cursor_monitor(area);
  return true;
}

bool overlay_needs_monitor_change(SessionContext& area) {
  auto panel = overlay(area);
  if (!panel) return false;
  auto& windows = area.desktop.windows();
  auto cursor = windows.cursor_position();
  if (!cursor) return false;
  auto under = windows.monitor_at(*cursor);
  if (!under) return false;
  auto own = panel->monitor_work_area();
  if (!own) return true;
  if (own->x == under->work_area.x && own->y == under->work_area.y) return false;
  return !window_contains_point(*panel, cursor->x, cursor->y);
}

void set_recording_cues(SessionContext& area, bool recording, bool play_cue) {
  area.state.cues_on.store(recording);
  // Giving sound back waits (up to 2 s) until it is back, so a stop cue is not lowered with it.
  if (area.links.ducking) area.links.ducking->send(recording && area.system_settings.duck_audio);
  if (play_cue && area.system_settings.sounds)
    if (auto* cue = area.desktop.cue_sound())
      area.runtime.spawn_in_order([cue, recording] { cue->play(recording ? kStartCueHz : kStopCueHz, kCueLength); });
  if (area.links.recording_cues) area.links.recording_cues(recording, play_cue);
}

std::span<const AreaCommand<SessionContext>> session_commands() {
  using enum ArgType;
  auto loop = Runs::loop;
  static const std::vector<AreaCommand<SessionContext>> commands{
      {"session_event", kMainLabel, loop, {req("message", json)}, session_event, {}},
      {"session_refused", kMainLabel, loop, {req("sessionId", text), opt("code", text)}, session_refused, {}},
      {"session_waiting", kMainLabel, loop, {req("count", u32)}, session_waiting, {}},
      {"overlay_action",
       kOverlayLabel,
       loop,
       {req("action", text), opt("epoch", text), opt("revision", u64), opt("nonce", u64), opt("shown", object)},
       overlay_action,
       {}},
  };
  return commands;
}

void show_main_window(platform::Desktop& desktop) {
  if (auto main = desktop.windows().window(kMainLabel)) {
    main->unminimize();
    main->show(true);
    main->set_focus();
  }
}

}  // namespace quorin::desktop
