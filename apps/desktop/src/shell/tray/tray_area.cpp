#include "shell/tray/tray_area.h"

#include <cmath>
#include <limits>

#include "bridge/trust.h"
#include "shell/core/shell_core.h"
#include "shell/delivery/delivery_texts.h"
#include "shell/delivery/paste.h"
#include "shell/panel/panel_recovery.h"
#include "shell/periphery/folder_commands.h"
#include "shell/periphery/quit.h"
#include "shell/preferences/preferences_area.h"
#include "shell/session/session.h"
#include "shell/session/session_commands.h"
#include "shell/system/system_commands.h"
#include "shell/tray/engine_choices.h"
#include "shell/tray/last_dictation.h"
#include "shell/tray/tray.h"
#include "shell/tray/tray_mark.h"
#include "shell/tray/tray_rows.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;

constexpr const char* kProduct = "Velloran Dictate";
constexpr const char* kCopied = "Velloran Dictate — transcript copied";
constexpr const char* kNotCurrent = "That transcript is no longer current. Copy it from history.";
constexpr const char* kSettingsNotSent =
    "Velloran Dictate could not open that settings section. The window is open; choose the section from its sidebar.";
constexpr const char* kFolderNotOpened =
    "The folder could not be opened. The path above can be pasted into a file manager.";
constexpr const char* kModelSetupUnavailable = "Model setup unavailable.";
// Neighbouring areas that are not built yet answer the tray as they answer the main window.
constexpr const char* kModesUnavailable = "Writing modes are not available in this version yet.";

std::int64_t wall_ms() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::uint32_t icon_size(ShellCore& shell) {
  auto primary = shell.desktop.windows().primary_monitor();
  return tray_icon_size(primary ? std::optional(primary->scale_factor) : std::nullopt);
}

// Halves away from zero, saturating; not a number gives 0.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::optional<std::string> text_member(const std::optional<json::Value>& m, std::string_view key) {
  if (m && m->is_object())
    if (auto it = m->find(key); it != m->end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::string state_text(const std::optional<json::Value>& m) { return text_member(m, "state").value_or("idle"); }

void on_tray_click(ShellCore& shell, platform::TrayClick click) {
  using Button = platform::TrayClick::Button;
  if (click.double_click) return;
  if (click.button == Button::left && !click.pressed) return show_main_window(shell.desktop);
  if (click.button == Button::right && click.pressed) {
    set_tray_menu_anchor(shell, click.position.x, click.position.y);
    tray_part(shell).menu_wake.give();
  }
}

void run_icon_task(ShellCore& shell, std::stop_token stop) {
  while (tray_part(shell).icon_wake.wait(stop)) {
    if (shell.quitting->load()) return;
    const TrayMark mark = tray_mark_of(derive_tray_status(shell).status);
    shell.desktop.post([&shell, mark] { update_tray_icon(shell, mark); });
  }
}

void run_updater(ShellCore& shell, std::stop_token stop) {
  auto& tray = tray_part(shell);
  while (!stop.stop_requested()) {
    const bool woken = tray.menu_wake.wait(stop, kTrayUpdaterPeriod);
    if (stop.stop_requested() || shell.quitting->load()) return;
    const bool requested = woken && tray.menu_requested.exchange(false);
    const auto stored = tray.last_model.get();
    const TrayModel previous = stored.value_or(TrayModel{});
    TrayModel model = collect_tray_model(shell, previous, requested);
    if (!stored || model != previous) tray.last_model.set(model);
    if (requested) emit_tray_menu(shell, model);
    tray.icon_wake.give();
  }
}

// The tooltip of the status as it is now, after a copy's confirmation has been shown.
void restore_status_tooltip(ShellCore& shell) {
  const TrayMark mark = tray_mark_of(derive_tray_status(shell).status);
  shell.desktop.post([&shell, mark] {
    if (auto* tray = shell.desktop.tray()) tray->set_tooltip(std::string(tray_mark_tooltip(mark)));
  });
}

void copy_last(ShellCore& shell, bool raw) {
  auto& dialogs = shell.desktop.dialogs();
  auto text = tray_part(shell).last_model.with([&](const auto& model) -> std::optional<std::string> {
    if (!model || !model->last_dictation) return std::nullopt;
    return raw ? model->last_dictation->raw_text : model->last_dictation->text;
  });
  if (!text) return dialogs.message("Transcript", kNotCurrent);
  shell.runtime.spawn([&shell, text = std::move(*text)] {
    auto* clipboard = shell.desktop.clipboard();
    auto copied = clipboard ? copy_text_to_clipboard(*clipboard, text)
                            : std::expected<void, std::string>(std::unexpected(delivery_text::kCopyFailed));
    if (!copied) return shell.desktop.dialogs().message("Transcript", copied.error());
    shell.desktop.post([&shell] {
      if (auto* tray = shell.desktop.tray()) tray->set_tooltip(kCopied);
    });
    scheduler_part(shell).after(3s, [&shell] { restore_status_tooltip(shell); });
  });
}

void show_last(ShellCore& shell) {
  auto session = tray_part(shell).last_model.with([](const auto& model) -> std::optional<std::string> {
    if (!model || !model->last_dictation) return std::nullopt;
    return model->last_dictation->session_id;
  });
  show_main_window(shell.desktop);
  if (session)
    if (auto main = shell.desktop.windows().window(kMainLabel))
      main->emit("quorin-open-session", json::Value(*session).dump());
}

void open_settings(ShellCore& shell, const std::string& section) {
  show_main_window(shell.desktop);
  auto main = shell.desktop.windows().window(kMainLabel);
  if (!main) return shell.desktop.dialogs().message("Settings", kSettingsNotSent);
  main->emit("quorin-open-settings", json::Value(section).dump());
}

void choose_microphone(ShellCore& shell, std::optional<std::string> device) {
  shell.runtime.spawn([&shell, device = std::move(device)] {
    auto chosen = shell.recorder.select_microphone(device);
    if (!chosen) shell.desktop.dialogs().message("Microphone", chosen.error());
  });
}

std::optional<SettingsPort> settings_of(ShellCore& shell) {
  if (tray_part(shell).settings) return tray_part(shell).settings();
  return settings_port();
}

std::optional<ServicePort> service_of(ShellCore& shell) {
  if (tray_part(shell).jobs) return tray_part(shell).jobs();
  auto service = service_port();
  return service ? std::optional(std::move(*service)) : std::nullopt;
}

// The page's last success names its job; before any, the newest dictation in the job store, looked
// for until one listing succeeded. Whatever cannot be read keeps what the previous pass had.
std::optional<LastDictation> last_dictation(ShellCore& shell, const std::optional<json::Value>& message,
                                            const std::string& state, const TrayModel& previous) {
  const auto& kept = previous.last_dictation;
  const auto job_id = text_member(message, "job_id"), session_id = text_member(message, "session_id");
  if (state == "success" && job_id && session_id) {
    if (kept && kept->job_id == *job_id) return kept;
    auto service = service_of(shell);
    auto found = service ? reported_dictation(*service, *job_id, *session_id) : std::nullopt;
    return found ? found : kept;
  }
  if (kept || tray_part(shell).history_loaded.load()) return kept;
  auto service = service_of(shell);
  auto newest = service ? newest_dictation(*service) : std::nullopt;
  if (!newest) return std::nullopt;
  tray_part(shell).history_loaded.store(true);
  return *newest;
}

// The language and engine choices save through the service, which may wait for the engine.
void choose_setting(ShellCore& shell, std::function<std::expected<void, std::string>(const SettingsPort&)> choose) {
  shell.runtime.spawn([&shell, choose = std::move(choose)] {
    auto settings = settings_of(shell);
    auto done = settings ? choose(*settings) : std::unexpected(std::string(kModelSetupUnavailable));
    if (!done) shell.desktop.dialogs().message("Settings", done.error());
  });
}

void toggle(ShellCore& shell, std::string_view name) {
  auto& dialogs = shell.desktop.dialogs();
  if (name == "overlay") {
    if (!preferences_part(shell)) return;
    if (auto done = preferences_part(shell)->toggle_overlay_visibility(); !done)
      dialogs.message("Settings", done.error());
    return;
  }
  if (auto done = toggle_system_setting(system_context(shell), name); !done) dialogs.message("Settings", done.error());
  request_tray_refresh(shell);
}

constexpr std::string_view kPlainIds[] = {"open",          "dictate",     "cancel", "copy-pasted", "copy-raw",
                                          "restore-panel", "data-folder", "quit",   "show-last"};
// In the order of the provider identifiers.
constexpr auto& kModelProviders = api::kProviderIdNames;

void run_tray_command(ShellCore& shell, const std::string& id) {
  auto& dialogs = shell.desktop.dialogs();
  const auto colon = id.find(':');
  if (colon == std::string::npos) {
    if (std::ranges::find(kPlainIds, id) == std::end(kPlainIds)) return;
    if (id == "open")
      show_main_window(shell.desktop);
    else if (id == "dictate") {
      bool stop = session_part(shell).pending_start.get().has_value();
      if (!stop)
        if (auto m = session_part(shell).message()) stop = session_in_capture(*m);
      send_session_command(session_context(shell), stop ? "stop" : "start");
    } else if (id == "cancel")
      send_session_command(session_context(shell), "cancel");
    else if (id == "copy-pasted" || id == "copy-raw")
      copy_last(shell, id == "copy-raw");
    else if (id == "show-last")
      show_last(shell);
    else if (id == "restore-panel")
      restore_panel_manually(shell);
    else if (id == "data-folder") {
      if (!shell.desktop.launcher().open_folder(shell.data_root.string()))
        dialogs.message("Data folder", kFolderNotOpened);
    } else if (id == "quit")
      request_quit(quit_context(shell));
    return;
  }
  const std::string prefix = id.substr(0, colon), arg = id.substr(colon + 1);
  if (prefix == "mic")
    choose_microphone(shell, arg.empty() ? std::nullopt : std::optional(arg));
  else if (prefix == "lang")
    choose_setting(shell, [arg](const SettingsPort& settings) { return choose_language_preset(settings, arg); });
  else if (prefix == "model") {
    const auto second = arg.find(':');
    if (second == std::string::npos) return;
    const auto provider = std::ranges::find(kModelProviders, arg.substr(0, second));
    if (provider == std::end(kModelProviders)) return;
    const auto id = static_cast<api::ProviderId>(provider - std::begin(kModelProviders));
    choose_setting(shell, [id, model = arg.substr(second + 1)](const SettingsPort& settings) {
      return choose_speech_engine(settings, id, model);
    });
  } else if (prefix == "mode") {
    if (!arg.empty()) dialogs.message("Mode", kModesUnavailable);
  } else if (prefix == "toggle") {
    if (arg == "overlay" || arg == "sounds" || arg == "duck" || arg == "startup") toggle(shell, arg);
  } else if (prefix == "key-set") {
    // The prompt waits for the user; the command does not.
    shell.runtime.spawn([&shell, arg] {
      auto done = prompt_provider_key(shell.desktop.dialogs(), shell.data_root, arg);
      if (!done) return shell.desktop.dialogs().message("API key", done.error());
      // The dialog closes without a word; the panel confirms.
      if (*done == "saved")
        if (auto provider = api::read_provider_id(json::Value(arg)))
          show_notice(session_context(shell), std::nullopt, "API key saved",
                      std::string(api::provider_display_name(*provider)) + " key saved and protected by your keyring.",
                      2600, "done");
    });
  } else if (prefix == "key-clear") {
    if (auto done = remove_protected_key(shell.data_root, arg); !done) dialogs.message("API key", done.error());
  } else if (prefix == "settings") {
    open_settings(shell, arg);
  }
}

CommandResult tray_menu_ready(CommandCall<TrayContext>& c) {
  TRY(ensure_trusted_window(c.window, kTrayMenuLabel));
  if (!c.area.tray.installed) return json::Value();
  return c.area.tray.last_payload.get().value_or(json::Value());
}

CommandResult tray_menu_measured(CommandCall<TrayContext>& c) {
  TRY(ensure_trusted_window(c.window, kTrayMenuLabel));
  const double width = c.args.value("width").get<double>(), height = c.args.value("height").get<double>();
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
    return std::unexpected("Invalid menu size.");
  auto window = c.area.core.desktop.windows().window(kTrayMenuLabel);
  if (!window) return std::unexpected("Tray menu window unavailable.");
  auto anchor = c.area.tray.installed ? c.area.tray.anchor.get() : std::nullopt;
  if (!anchor) return std::unexpected("The tray menu has no anchor.");
  auto place = TRY(place_tray_menu(width, height, *anchor));
  const platform::Size logical{std::max(1, saturate(place.width / anchor->scale)),
                               std::max(1, saturate(place.height / anchor->scale))};
  window->set_size(logical);
  // The page draws its panel inside a see-through margin, with rounded corners.
  constexpr int kMargin = 14, kRadius = 14;
  window->set_shape(platform::RoundedRect{
      {kMargin, kMargin, std::max(1, logical.width - 2 * kMargin), std::max(1, logical.height - 2 * kMargin)},
      kRadius});
  window->move_to({place.x, place.y});
  if (c.area.tray.menu_open.load()) {
    window->show(true);
    window->set_focus();
    c.area.tray.menu_shown.store(true);
  }
  return json::Value();
}

CommandResult tray_menu_dismiss(CommandCall<TrayContext>& c) {
  TRY(ensure_trusted_window(c.window, kTrayMenuLabel));
  // A menu that is not shown yet is not the one the page dismissed.
  if (c.area.tray.menu_shown.load()) hide_tray_menu(c.area.core);
  return json::Value();
}

CommandResult tray_menu_command(CommandCall<TrayContext>& c) {
  TRY(ensure_trusted_window(c.window, kTrayMenuLabel));
  hide_tray_menu(c.area.core);
  run_tray_command(c.area.core, c.args.text("id"));
  return json::Value();
}

}  // namespace

std::expected<void, std::string> install_tray(ShellCore& shell) {
  auto* icon = shell.desktop.tray();
  const std::uint32_t size = icon_size(shell);
  if (!icon) return std::unexpected("Tray icon unavailable.");
  auto installed = icon->install({size, render_tray_mark(size, 0)}, kProduct,
                                 [&shell](platform::TrayClick click) { on_tray_click(shell, click); });
  if (!installed) return std::unexpected("Tray icon unavailable.");
  auto& tray = tray_part(shell);
  tray.drawn_mark.set({0, size});
  tray.installed = true;
  tray.icon_task = std::jthread([&shell](std::stop_token stop) { run_icon_task(shell, stop); });
  tray.updater = std::jthread([&shell](std::stop_token stop) { run_updater(shell, stop); });
  tray.menu_wake.give();
  return {};
}

void request_tray_refresh(ShellCore& shell) {
  if (tray_part(shell).installed) tray_part(shell).icon_wake.give();
}

void set_tray_recording(ShellCore& shell, bool recording) {
  if (!tray_part(shell).installed) return;
  tray_part(shell).recording_since_ms.with([&](auto& since) {
    if (!recording)
      since.reset();
    else if (!since)
      since = wall_ms();
  });
  request_tray_refresh(shell);
}

DerivedStatus derive_tray_status(ShellCore& shell) {
  TrayStatusInputs in;
  auto status = shell.recorder.status();
  in.recording = status && status->active;
  in.start_pending = session_part(shell).pending_start.get().has_value();
  in.message = session_part(shell).message();
  in.dismissed = session_part(shell).dismissed.get();
  in.delivered = session_part(shell).targets.get().delivered;
  return derive_tray_status(in);
}

void update_tray_icon(ShellCore& shell, TrayMark mark) {
  auto* icon = shell.desktop.tray();
  if (!icon) return;
  const std::uint32_t size = icon_size(shell);
  const bool same = tray_part(shell).drawn_mark.with([&](auto& drawn) {
    if (drawn == std::pair{mark, size}) return true;
    drawn = {mark, size};
    return false;
  });
  if (same) return;
  icon->set_picture({size, render_tray_mark(size, mark)});
  icon->set_tooltip(std::string(tray_mark_tooltip(mark)));
}

TrayModel collect_tray_model(ShellCore& shell, const TrayModel& previous, bool requested) {
  TrayModel model;
  const auto preferences = preferences_part(shell) ? preferences_part(shell)->current() : Preferences{};
  model.recording_shortcut = preferences.recording;
  model.cancel_shortcut = preferences.cancel;
  model.panel_enabled = preferences.visibility != "off";
  model.sounds = shell.system_settings.sounds;
  model.duck_audio = shell.system_settings.duck_audio;
  model.launch_at_login = shell.system_settings.launch_at_login;

  const auto message = session_part(shell).message();
  const std::string state = state_text(message);
  model.busy = session_part(shell).pending_start.get().has_value() || state == "capturing" || state == "requesting";
  auto status = shell.recorder.status();
  model.recorder_active = status && status->active;

  // Devices are listed when the user opens the menu, and on a timer only until a list exists;
  // never while recording.
  if (model.recorder_active || (!requested && (!previous.microphones.empty() || previous.microphone_error))) {
    model.microphones = previous.microphones;
    model.microphone_error = previous.microphone_error;
  } else if (auto listed = shell.recorder.list_microphones()) {
    model.microphones = build_microphone_choices(listed->devices, listed->selected_id);
  } else {
    model.microphone_error = listed.error();
  }
  // The writing modes come from an area the tray cannot reach yet.
  model.modes = previous.modes;
  // Engine choices are read when the user opens the menu, and on a timer only until they are known.
  if (!requested && !previous.engines.empty()) {
    model.language_presets = previous.language_presets;
    model.language_note = previous.language_note;
    model.engines = previous.engines;
    model.key_providers = previous.key_providers;
    model.rtl = previous.rtl;
  } else if (auto settings = settings_of(shell)) {
    auto section = build_engine_rows(*settings);
    model.language_presets = std::move(section.language_presets);
    model.language_note = std::move(section.language_note);
    model.engines = std::move(section.engines);
    model.key_providers = std::move(section.key_providers);
    // The menu's own texts are in the interface language; the speech language says nothing of them.
    model.rtl = settings->ui_language() == api::TextLanguage::he;
  }

  const auto derived = derive_tray_status(shell);
  model.status = derived.status;
  model.audio_saved = derived.audio_saved;
  model.recording_since_ms = tray_part(shell).recording_since_ms.get();
  model.can_discard = model.busy || state == "transcribing" || state == "saving" || state == "queued";
  model.session_known = message.has_value();
  model.last_dictation = last_dictation(shell, message, state, previous);
  return model;
}

void set_tray_menu_anchor(ShellCore& shell, double x, double y) {
  if (!tray_part(shell).installed) return;
  const platform::Point point{saturate(x), saturate(y)};
  auto& windows = shell.desktop.windows();
  auto monitor = windows.monitor_at(point);
  if (!monitor) monitor = windows.primary_monitor();
  std::optional<MenuAnchor> anchor;
  if (monitor) {
    const auto& a = monitor->work_area;
    anchor = MenuAnchor{point.x, point.y, monitor->scale_factor, a.x, a.y, a.x + a.width, a.y + a.height};
  }
  tray_part(shell).anchor.set(anchor);
  tray_part(shell).menu_requested.store(true);
}

void emit_tray_menu(ShellCore& shell, const TrayModel& model) {
  auto window = shell.desktop.windows().window(kTrayMenuLabel);
  if (!window || !tray_part(shell).installed) return show_main_window(shell.desktop);
  const auto anchor = tray_part(shell).anchor.get();
  const double scale = anchor ? anchor->scale : 1.0;
  const double max_width = anchor ? static_cast<double>(anchor->right - anchor->left) / scale : 65535.0;
  const double max_height = anchor ? static_cast<double>(anchor->bottom - anchor->top) / scale : 65535.0;
  const auto theme = preferences_part(shell) ? preferences_part(shell)->theme() : std::nullopt;
  const bool reduced_motion = preferences_part(shell) && preferences_part(shell)->current().reduced_motion;
  json::Value rows = json::Value::array();
  for (const auto& row : build_tray_rows(model)) rows.push_back(serialize_tray_row(row));
  json::Value payload{{"rows", std::move(rows)},
                      {"scale", scale},
                      {"max_width", max_width},
                      {"max_height", max_height},
                      {"theme", theme ? json::Value::parse(to_json_text(*theme)) : json::Value()},
                      {"direction", model.rtl ? "rtl" : "ltr"},
                      {"platform", "windows"},
                      {"reduced_motion", reduced_motion}};
  const std::string text = payload.dump();
  tray_part(shell).last_payload.set(std::move(payload));
  tray_part(shell).menu_open.store(true);
  window->emit("quorin-tray-menu", text);
}

void hide_tray_menu(ShellCore& shell) {
  tray_part(shell).menu_open.store(false);
  tray_part(shell).menu_shown.store(false);
  tray_part(shell).menu_focused.store(false);
  if (auto window = shell.desktop.windows().window(kTrayMenuLabel)) window->hide();
}

void on_tray_menu_focus(ShellCore& shell, bool gained) {
  auto& tray = tray_part(shell);
  if (gained) {
    if (tray.menu_shown.load()) tray.menu_focused.store(true);
  } else if (tray.menu_focused.load()) {
    // The window's focus events keep their order, so a loss from before the menu was shown
    // again comes before this menu's gain and is passed over.
    hide_tray_menu(shell);
  }
}

std::expected<MenuPlace, std::string> place_tray_menu(double width, double height, const MenuAnchor& a) {
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
    return std::unexpected("Invalid menu size.");
  const std::int32_t w = std::max(1, saturate(width * a.scale)), h = std::max(1, saturate(height * a.scale));
  const std::int64_t x = static_cast<std::int64_t>(a.x) + w > a.right ? std::int64_t{a.x} - w : a.x;
  const std::int64_t y = static_cast<std::int64_t>(a.y) + h > a.bottom ? std::int64_t{a.y} - h : a.y;
  const std::int64_t max_x = std::max<std::int64_t>(std::int64_t{a.right} - w, a.left);
  const std::int64_t max_y = std::max<std::int64_t>(std::int64_t{a.bottom} - h, a.top);
  return MenuPlace{static_cast<std::int32_t>(std::clamp<std::int64_t>(x, a.left, max_x)),
                   static_cast<std::int32_t>(std::clamp<std::int64_t>(y, a.top, max_y)), w, h};
}

std::span<const AreaCommand<TrayContext>> tray_commands() {
  using enum ArgType;
  auto loop = Runs::loop;
  static const std::vector<AreaCommand<TrayContext>> commands{
      {"tray_menu_ready", kTrayMenuLabel, loop, {}, tray_menu_ready, {}},
      {"tray_menu_command", kTrayMenuLabel, loop, {req("id", text)}, tray_menu_command, {}},
      {"tray_menu_dismiss", kTrayMenuLabel, loop, {}, tray_menu_dismiss, {}},
      {"tray_menu_measured",
       kTrayMenuLabel,
       loop,
       {req("width", number), req("height", number)},
       tray_menu_measured,
       {}},
  };
  return commands;
}

}  // namespace quorin::desktop
