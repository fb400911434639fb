#include "shell/tray/tray_area.h"

#include <cmath>
#include <limits>

#include "bridge/trust.h"
#include "lib/product.h"
#include "shell/delivery/delivery_texts.h"
#include "shell/delivery/paste.h"
#include "shell/panel/panel_recovery.h"
#include "shell/periphery/folder_commands.h"
#include "shell/periphery/page_request.h"
#include "shell/periphery/quit.h"
#include "shell/preferences/preferences_area.h"
#include "shell/session/dictation.h"
#include "shell/session/session.h"
#include "shell/session/session_commands.h"
#include "shell/system/system_commands.h"
#include "shell/tray/engine_choices.h"
#include "shell/tray/last_dictation.h"
#include "shell/tray/tray.h"
#include "shell/tray/tray_mark.h"
#include "shell/tray/tray_modes.h"
#include "shell/tray/tray_rows.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;

constexpr const char* kCopied = with_product_name<"{product} — transcript copied">;
constexpr const char* kNotCurrent = "That transcript is no longer current. Copy it from history.";
constexpr const char* kSettingsNotSent = with_product_name<
    "{product} could not open that settings section. The window is open; choose the section from "
    "its sidebar.">;
constexpr const char* kFolderNotOpened =
    "The folder could not be opened. The path above can be pasted into a file manager.";
constexpr const char* kModelSetupUnavailable = "Model setup unavailable.";

std::int64_t wall_ms() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::uint32_t icon_size(TrayContext& area) {
  auto primary = area.session.desktop.windows().primary_monitor();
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

// Small, undecorated, above other windows, not in the task bar; hidden until its page has measured
// the rows, and it takes the focus when shown, so that a click elsewhere closes it.
void create_tray_menu(platform::Desktop& desktop) {
  if (desktop.windows().window(kTrayMenuLabel)) return;
  platform::WindowSpec spec;
  spec.label = kTrayMenuLabel;
  spec.page = "desktop-tray.html";
  spec.title = with_product_name<"{product} menu">;
  spec.size = {260, 320};
  spec.decorations = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.resizable = false;
  spec.transparent = true;
  spec.allow_navigation = tray_navigation_allowed;
  if (!desktop.windows().create_window(spec)) show_main_window(desktop);
}

void on_tray_click(TrayContext& area, platform::TrayClick click) {
  using Button = platform::TrayClick::Button;
  if (click.double_click) return;
  if (click.button == Button::left && !click.pressed) return show_main_window(area.session.desktop);
  if (click.button == Button::right && click.pressed) {
    set_tray_menu_anchor(area, click.position.x, click.position.y);
    area.tray.menu_wake.give();
  }
}

void run_icon_task(TrayContext& area, std::stop_token stop) {
  while (area.tray.icon_wake.wait(stop)) {
    if (area.session.quitting->load()) return;
    const TrayMark mark = tray_mark_of(derive_tray_status(area).status);
    area.session.desktop.post([&area, mark] { update_tray_icon(area, mark); });
  }
}

void run_updater(TrayContext& area, std::stop_token stop) {
  auto& tray = area.tray;
  while (!stop.stop_requested()) {
    const bool woken = tray.menu_wake.wait(stop, kTrayUpdaterPeriod);
    if (stop.stop_requested() || area.session.quitting->load()) return;
    const bool requested = woken && tray.menu_requested.exchange(false);
    const auto stored = tray.last_model.get();
    const TrayModel previous = stored.value_or(TrayModel{});
    TrayModel model = collect_tray_model(area, previous, requested);
    if (!stored || model != previous) tray.last_model.set(model);
    if (requested) emit_tray_menu(area, model);
    tray.icon_wake.give();
  }
}

// The tooltip of the status as it is now, after a copy's confirmation has been shown.
void restore_status_tooltip(TrayContext& area) {
  const TrayMark mark = tray_mark_of(derive_tray_status(area).status);
  area.session.desktop.post([&area, mark] {
    if (auto* tray = area.session.desktop.tray()) tray->set_tooltip(std::string(tray_mark_tooltip(mark)));
  });
}

void copy_last(TrayContext& area, bool raw) {
  auto& dialogs = area.session.desktop.dialogs();
  auto text = area.tray.last_model.with([&](const auto& model) -> std::optional<std::string> {
    if (!model || !model->last_dictation) return std::nullopt;
    return raw ? model->last_dictation->raw_text : model->last_dictation->text;
  });
  if (!text) return dialogs.message("Transcript", kNotCurrent);
  area.session.runtime.spawn([&area, text = std::move(*text)] {
    auto* clipboard = area.session.desktop.clipboard();
    auto copied = clipboard ? copy_text_to_clipboard(area.paste_locks, *clipboard, text)
                            : std::expected<void, std::string>(std::unexpected(delivery_text::kCopyFailed));
    if (!copied) return area.session.desktop.dialogs().message("Transcript", copied.error());
    area.session.desktop.post([&area] {
      if (auto* tray = area.session.desktop.tray()) tray->set_tooltip(kCopied);
    });
    area.session.scheduler.after(3s, [&area] { restore_status_tooltip(area); });
  });
}

void show_last(TrayContext& area) {
  auto session = area.tray.last_model.with([](const auto& model) -> std::optional<std::string> {
    if (!model || !model->last_dictation) return std::nullopt;
    return model->last_dictation->session_id;
  });
  show_main_window(area.session.desktop);
  if (session)
    if (auto main = area.session.desktop.windows().window(kMainLabel))
      main->emit("quorin-open-session", json::Value(*session).dump());
}

void open_settings(TrayContext& area, const std::string& section) {
  show_main_window(area.session.desktop);
  auto main = area.session.desktop.windows().window(kMainLabel);
  if (!main) return area.session.desktop.dialogs().message("Settings", kSettingsNotSent);
  main->emit("quorin-open-settings", json::Value(section).dump());
}

void choose_microphone(TrayContext& area, std::optional<std::string> device) {
  area.session.runtime.spawn([&area, device = std::move(device)] {
    auto chosen = area.session.recorder.select_microphone(device);
    if (!chosen) area.session.desktop.dialogs().message("Microphone", chosen.error());
  });
}

// The page's last success names its job; before any, the newest dictation in the job store, looked
// for until one listing succeeded. Whatever cannot be read keeps what the previous pass had.
std::optional<LastDictation> last_dictation(TrayContext& area, const std::optional<json::Value>& message,
                                            const std::string& state, const TrayModel& previous) {
  const auto& kept = previous.last_dictation;
  const auto job_id = text_member(message, "job_id"), session_id = text_member(message, "session_id");
  auto modes = area.delivery();
  const DeliveryPort* mode_results = modes ? modes->get() : nullptr;
  if (state == "success" && job_id && session_id) {
    if (kept && kept->job_id == *job_id) return kept;
    auto jobs = area.jobs();
    auto found = jobs ? reported_dictation(**jobs, mode_results, *job_id, *session_id) : std::nullopt;
    return found ? found : kept;
  }
  if (kept || area.tray.history_loaded.load()) return kept;
  auto jobs = area.jobs();
  auto newest = jobs ? newest_dictation(**jobs, mode_results) : std::nullopt;
  if (!newest) return std::nullopt;
  area.tray.history_loaded.store(true);
  return *newest;
}

// The language and engine choices save through the service, which may wait for the engine.
void choose_setting(TrayContext& area, std::function<std::expected<void, std::string>(const SettingsPort&)> choose) {
  area.session.runtime.spawn([&area, choose = std::move(choose)] {
    auto settings = area.settings();
    auto done = settings ? choose(**settings) : std::unexpected(std::string(kModelSetupUnavailable));
    if (!done) area.session.desktop.dialogs().message("Settings", done.error());
  });
}

void toggle(TrayContext& area, std::string_view name) {
  auto& dialogs = area.session.desktop.dialogs();
  if (name == "overlay") {
    if (!area.session.preferences) return;
    if (auto done = area.session.preferences->toggle_overlay_visibility(); !done)
      dialogs.message("Settings", done.error());
    return;
  }
  if (auto done = toggle_system_setting(area.system, name); !done) dialogs.message("Settings", done.error());
  request_tray_refresh(area);
}

// The main page reloads its modes after the choice, also when nothing had to be written.
void choose_mode(TrayContext& area, const std::string& id) {
  auto modes = area.modes();
  auto chosen = modes ? save_tray_mode(**modes, id) : std::unexpected(modes.error().message);
  if (!chosen) return area.session.desktop.dialogs().message("Mode", chosen.error());
  if (auto main = area.session.desktop.windows().window(kMainLabel)) main->emit("quorin-modes-changed", "null");
  request_tray_refresh(area);
}

constexpr std::string_view kPlainIds[] = {"open",          "dictate",     "cancel", "copy-pasted", "copy-raw",
                                          "restore-panel", "data-folder", "quit",   "show-last"};
// In the order of the provider identifiers.
constexpr auto& kModelProviders = api::kProviderIdNames;

void run_tray_command(TrayContext& area, const std::string& id) {
  auto& dialogs = area.session.desktop.dialogs();
  const auto colon = id.find(':');
  if (colon == std::string::npos) {
    if (std::ranges::find(kPlainIds, id) == std::end(kPlainIds)) return;
    if (id == "open")
      show_main_window(area.session.desktop);
    else if (id == "dictate")
      start_or_stop(area.session);
    else if (id == "cancel")
      send_session_command(area.session, "cancel");
    else if (id == "copy-pasted" || id == "copy-raw")
      copy_last(area, id == "copy-raw");
    else if (id == "show-last")
      show_last(area);
    else if (id == "restore-panel")
      restore_panel_manually(area.panel);
    else if (id == "data-folder") {
      if (!area.session.desktop.launcher().open_folder(area.data_root.string()))
        dialogs.message("Data folder", kFolderNotOpened);
    } else if (id == "quit")
      request_quit(area.quit);
    return;
  }
  const std::string prefix = id.substr(0, colon), arg = id.substr(colon + 1);
  if (prefix == "mic")
    choose_microphone(area, arg.empty() ? std::nullopt : std::optional(arg));
  else if (prefix == "lang")
    choose_setting(area, [arg](const SettingsPort& settings) { return choose_language_preset(settings, arg); });
  else if (prefix == "model") {
    const auto second = arg.find(':');
    if (second == std::string::npos) return;
    const auto provider = std::ranges::find(kModelProviders, arg.substr(0, second));
    if (provider == std::end(kModelProviders)) return;
    const auto id = static_cast<api::ProviderId>(provider - std::begin(kModelProviders));
    choose_setting(area, [id, model = arg.substr(second + 1)](const SettingsPort& settings) {
      return choose_speech_engine(settings, id, model);
    });
  } else if (prefix == "mode") {
    if (!arg.empty()) area.session.runtime.spawn([&area, arg] { choose_mode(area, arg); });
  } else if (prefix == "toggle") {
    if (arg == "overlay" || arg == "sounds" || arg == "duck" || arg == "startup") toggle(area, arg);
  } else if (prefix == "key-set") {
    // The prompt waits for the user; the command does not.
    area.session.runtime.spawn([&area, arg] {
      auto done = prompt_provider_key(area.session.desktop.dialogs(), area.data_root, arg);
      if (!done) return area.session.desktop.dialogs().message("API key", done.error());
      // The dialog closes without a word; the panel confirms.
      if (*done == "saved")
        if (auto provider = api::read_provider_id(json::Value(arg)))
          show_notice(area.session, std::nullopt, "API key saved",
                      std::string(api::provider_display_name(*provider)) + " key saved and protected by your keyring.",
                      2600, "done");
    });
  } else if (prefix == "key-clear") {
    if (auto done = remove_protected_key(area.data_root, arg); !done) dialogs.message("API key", done.error());
  } else if (prefix == "settings") {
    open_settings(area, arg);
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
  auto window = c.area.session.desktop.windows().window(kTrayMenuLabel);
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
  if (c.area.tray.menu_shown.load()) hide_tray_menu(c.area);
  return json::Value();
}

CommandResult tray_menu_command(CommandCall<TrayContext>& c) {
  TRY(ensure_trusted_window(c.window, kTrayMenuLabel));
  hide_tray_menu(c.area);
  run_tray_command(c.area, c.args.text("id"));
  return json::Value();
}

}  // namespace

std::expected<void, std::string> install_tray(TrayContext& area) {
  auto* icon = area.session.desktop.tray();
  const std::uint32_t size = icon_size(area);
  if (!icon) return std::unexpected("Tray icon unavailable.");
  auto installed = icon->install({size, render_tray_mark(size, 0)}, kProductName,
                                 [&area](platform::TrayClick click) { on_tray_click(area, click); });
  if (!installed) return std::unexpected("Tray icon unavailable.");
  auto& tray = area.tray;
  tray.drawn_mark.set({0, size});
  tray.installed = true;
  tray.icon_task = std::jthread([&area](std::stop_token stop) { run_icon_task(area, stop); });
  tray.updater = std::jthread([&area](std::stop_token stop) { run_updater(area, stop); });
  tray.menu_wake.give();
  return {};
}

void request_tray_refresh(TrayContext& area) {
  if (area.tray.installed) area.tray.icon_wake.give();
}

void set_tray_recording(TrayContext& area, bool recording) {
  if (!area.tray.installed) return;
  area.tray.recording_since_ms.with([&](auto& since) {
    if (!recording)
      since.reset();
    else if (!since)
      since = wall_ms();
  });
  request_tray_refresh(area);
}

DerivedStatus derive_tray_status(TrayContext& area) {
  TrayStatusInputs in;
  auto status = area.session.recorder.status();
  in.recording = status && status->active;
  in.start_pending = area.session.state.pending_start.get().has_value();
  in.message = area.session.state.message();
  in.dismissed = area.session.state.dismissed.get();
  in.delivered = area.session.state.targets.get().delivered;
  return derive_tray_status(in);
}

void update_tray_icon(TrayContext& area, TrayMark mark) {
  auto* icon = area.session.desktop.tray();
  if (!icon) return;
  const std::uint32_t size = icon_size(area);
  const bool same = area.tray.drawn_mark.with([&](auto& drawn) {
    if (drawn == std::pair{mark, size}) return true;
    drawn = {mark, size};
    return false;
  });
  if (same) return;
  icon->set_picture({size, render_tray_mark(size, mark)});
  icon->set_tooltip(std::string(tray_mark_tooltip(mark)));
}

TrayModel collect_tray_model(TrayContext& area, const TrayModel& previous, bool requested) {
  TrayModel model;
  const auto preferences = area.session.preferences ? area.session.preferences->current() : Preferences{};
  model.recording_shortcut = preferences.recording;
  model.cancel_shortcut = preferences.cancel;
  model.panel_enabled = preferences.visibility != "off";
  model.sounds = area.session.system_settings.sounds;
  model.duck_audio = area.session.system_settings.duck_audio;
  model.launch_at_login = area.session.system_settings.launch_at_login;

  const auto message = area.session.state.message();
  const std::string state = state_text(message);
  model.busy = dictation_under_way(area.session.state, message);
  auto status = area.session.recorder.status();
  model.recorder_active = status && status->active;

  // Devices are listed when the user opens the menu, and on a timer only until a list exists;
  // never while recording.
  if (model.recorder_active || (!requested && (!previous.microphones.empty() || previous.microphone_error))) {
    model.microphones = previous.microphones;
    model.microphone_error = previous.microphone_error;
  } else if (auto listed = area.session.recorder.list_microphones()) {
    model.microphones = build_microphone_choices(listed->devices, listed->selected_id);
  } else {
    model.microphone_error = listed.error();
  }
  // Modes and engine choices are read when the user opens the menu, and on a timer only until
  // the engines are known; modes that cannot be read stay as they were.
  model.modes = previous.modes;
  if (!requested && !previous.engines.empty()) {
    model.language_presets = previous.language_presets;
    model.language_note = previous.language_note;
    model.engines = previous.engines;
    model.key_providers = previous.key_providers;
    model.rtl = previous.rtl;
  } else if (auto settings = area.settings()) {
    auto section = build_engine_rows(**settings);
    model.language_presets = std::move(section.language_presets);
    model.language_note = std::move(section.language_note);
    model.engines = std::move(section.engines);
    model.key_providers = std::move(section.key_providers);
    // The menu's own texts are in the interface language; the speech language says nothing of them.
    model.rtl = (*settings)->ui_language() == api::TextLanguage::he;
  }
  if (requested || previous.engines.empty())
    if (auto modes = area.modes())
      if (auto read = read_tray_modes(**modes)) model.modes = std::move(*read);

  const auto derived = derive_tray_status(area);
  model.status = derived.status;
  model.audio_saved = derived.audio_saved;
  model.recording_since_ms = area.tray.recording_since_ms.get();
  model.can_discard = model.busy || state == "transcribing" || state == "saving" || state == "queued";
  model.session_known = message.has_value();
  model.last_dictation = last_dictation(area, message, state, previous);
  return model;
}

void set_tray_menu_anchor(TrayContext& area, double x, double y) {
  if (!area.tray.installed) return;
  const platform::Point point{saturate(x), saturate(y)};
  auto& windows = area.session.desktop.windows();
  auto monitor = windows.monitor_at(point);
  if (!monitor) monitor = windows.primary_monitor();
  std::optional<MenuAnchor> anchor;
  if (monitor) {
    const auto& a = monitor->work_area;
    anchor = MenuAnchor{point.x, point.y, monitor->scale_factor, a.x, a.y, a.x + a.width, a.y + a.height};
  }
  area.tray.anchor.set(anchor);
  area.tray.menu_requested.store(true);
}

void emit_tray_menu(TrayContext& area, const TrayModel& model) {
  if (!area.tray.installed) return show_main_window(area.session.desktop);
  const auto anchor = area.tray.anchor.get();
  const double scale = anchor ? anchor->scale : 1.0;
  const double max_width = anchor ? static_cast<double>(anchor->right - anchor->left) / scale : 65535.0;
  const double max_height = anchor ? static_cast<double>(anchor->bottom - anchor->top) / scale : 65535.0;
  const auto theme = area.session.preferences ? area.session.preferences->theme() : std::nullopt;
  const bool reduced_motion = area.session.preferences && area.session.preferences->current().reduced_motion;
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
  area.tray.last_payload.set(std::move(payload));
  area.tray.menu_open.store(true);
  // The menu's page is made at the first opening, which spares the idle program a page it may
  // never show; once loaded, the page asks for the rows kept above.
  if (auto window = area.session.desktop.windows().window(kTrayMenuLabel))
    window->emit("quorin-tray-menu", text);
  else
    area.session.desktop.post([&desktop = area.session.desktop] { create_tray_menu(desktop); });
}

void hide_tray_menu(TrayContext& area) {
  area.tray.menu_open.store(false);
  area.tray.menu_shown.store(false);
  area.tray.menu_focused.store(false);
  if (auto window = area.session.desktop.windows().window(kTrayMenuLabel)) window->hide();
}

void on_tray_menu_focus(TrayContext& area, bool gained) {
  auto& tray = area.tray;
  if (gained) {
    if (tray.menu_shown.load()) tray.menu_focused.store(true);
  } else if (tray.menu_focused.load()) {
    // The window's focus events keep their order, so a loss from before the menu was shown
    // again comes before this menu's gain and is passed over.
    hide_tray_menu(area);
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
