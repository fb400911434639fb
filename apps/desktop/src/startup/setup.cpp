#include "startup/setup.h"
#include "service/service.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bridge/dispatch.h"
#include "bridge/trust.h"
#include "jobs/runtime.h"
#include "jobs/service_context.h"
#include "lib/clock.h"
#include "lib/product.h"
#include "shell/account/account_start.h"
#include "shell/delivery/delivery_commands.h"
#include "shell/modes/mode_shortcuts.h"
#include "shell/panel/panel_recovery.h"
#include "shell/periphery/page_request.h"
#include "shell/periphery/quit.h"
#include "shell/preferences/placement.h"
#include "shell/preferences/preferences_commands.h"
#include "shell/preferences/preferences_file.h"
#include "shell/preferences/window_place.h"
#include "shell/session/session_commands.h"
#include "shell/session/shell_relay.h"
#include "shell/shortcuts/shortcuts.h"
#include "shell/sync/document_client.h"
#include "shell/tray/tray_area.h"
#include "startup/app_context.h"
#include "startup/history_port.h"
#include "startup/recovery.h"
#include "startup/startup_log.h"
#include "startup/sync_port.h"
#include "startup/window_events.h"

namespace quorin::desktop {

namespace {

constexpr const char* kLockOpenFailed =
    with_product_name<"{product} is already using this data. Quit the previous shell before launching WebKitGTK.">;
constexpr const char* kLockBusy = with_product_name<"{product} data is already in use.">;

// Each change of the desktop's mechanisms goes into the log, and each of its answers (the keys it
// gave included) is announced to the main window, which reads what it means for the user (its
// start-up notice included) from the shortcuts' desktop report.
void follow_shortcut_service(platform::Desktop& desktop, const std::filesystem::path& root) {
  auto logged = std::make_shared<std::string>(mechanisms_line(desktop.mechanisms()));
  auto told = std::make_shared<std::atomic<bool>>(false);
  auto follow = [&desktop, root, logged, told] {
    const auto m = desktop.mechanisms();
    if (auto line = mechanisms_line(m); line != *logged) log_startup(root, *logged = line);
    if (auto main = desktop.windows().window(kMainLabel)) main->emit("quorin-desktop", "null");
    if (m.shortcuts == platform::Mechanism::none && m.shortcuts_answer == platform::ShortcutsAnswer::asking) return;
    if (!registers_own_shortcuts(desktop) && !told->exchange(true))
      log_startup(root, "recording shortcuts through the desktop's own bindings of the dictation commands");
  };
  desktop.set_mechanisms_handler(follow);
  follow();
}

// The login entry for this data root; the default root's starts without "--user-root".
AutostartEntry login_entry_for(const std::filesystem::path& root) {
  auto default_root = default_data_root();
  return autostart_entry(config_home(), kAppIdentifier, program_path(), root,
                         default_root && default_root->lexically_normal() == root.lexically_normal());
}

// The shell's state: the start's values and the data lease, the preferences and delivery areas,
// the system settings with the login entry, the ducking worker and the recording's links.
Shell& build_shell(Application& app, const StartupValues& values, platform::FileLock&& lock,
                   const Preferences& preferences, const SystemSettings& system_settings) {
  auto& desktop = app.desktop;
  const auto& paths = values.paths;
  app.shell = std::make_unique<Shell>(desktop, app.runtime);
  Shell& shell = *app.shell;
  shell.data_root = paths.root;
  shell.data_dir = paths.data;
  shell.app_dir = values.app_dir;
  shell.router = values.router;
  shell.captures = values.captures;
  shell.recorder = values.recorder;
  shell.quitting = values.quitting;
  shell.desktop_lock = std::move(lock);
  shell.preferences = std::make_shared<PreferencesArea>(paths.root, preferences, desktop, shell.maintenance);
  connect_preferences(
      *shell.preferences,
      [recorder = shell.recorder]() -> std::expected<bool, std::string> { return TRY(recorder.status()).active; },
      shell.window_place_context);
  shell.delivery.context =
      std::make_unique<ContextWorker>(desktop.input(), desktop.clipboard(), shell.delivery.own_pid);
  connect_delivery_targets(shell.delivery_context);
  shell.system_settings = system_settings;
  shell.login_entry = login_entry_for(paths.root);
  shell.system_settings.launch_at_login = autostart_enabled(shell.login_entry);
  // Sound left lowered by a run that ended mid-dictation comes back in the worker's first pass.
  shell.links.ducking =
      std::make_unique<DuckingWorker>(desktop.audio_ducking(), paths.root / "State" / "ducking-recovery.json");
  // Ducking and the cue sound are the session's own; the tray mark follows the recording.
  shell.links.recording_cues = [&shell](bool recording, bool) { set_tray_recording(shell.tray_context, recording); };
  shell.links.tray_refresh = [&shell] { request_tray_refresh(shell.tray_context); };
  shell.links.panel_alive = [&shell](std::uint64_t nonce) { on_panel_alive(shell.panel_context, nonce); };
  shell.probe = values.probe;
  shell.hidden = values.hidden;
  shell.autostart = values.autostart;
  configure_updates(shell.updates, paths.root, values.version, values.args);
  return shell;
}

// The main window and the panel.
std::expected<void, std::string> create_main_window_and_panel(Shell& shell) {
  auto& desktop = shell.desktop;
  platform::WindowSpec main_spec;
  main_spec.label = kMainLabel;
  main_spec.page = "index.html";
  main_spec.title = kProductName;
  // The page draws its own title bar and window buttons.
  main_spec.decorations = false;
  main_spec.visible = !shell.hidden && !shell.probe;
  main_spec.take_focus = !shell.hidden && !shell.autostart && !shell.probe;
  main_spec.allow_navigation = main_navigation_allowed;
  main_spec.request_hook = page_request_hook(PageRequestContext{shell.recorder, shell.captures, shell.router});
  apply_window_placement(shell.window_place_context, main_spec);
  TRY(desktop.windows().create_window(main_spec));
  TRY(create_overlay_panel(desktop));
  return {};
}

// Job changes and the shell relays.
std::expected<void, std::string> start_job_relays(Shell& shell) {
  auto runtime = api::shared_runtime();
  if (!runtime || !(*runtime)->jobs()) return std::unexpected("Cannot subscribe to saved jobs.");
  start_shell_relays(shell.relay_context, api::subscribe_job_events(*(*runtime)->jobs()));
  return {};
}

// Recording shortcuts, then the keyboard observer; without one the program runs on, and the
// window says so once (with the commands to bind where the desktop keeps shortcuts to itself).
std::expected<void, std::string> start_recording_shortcuts(Shell& shell, const StartupValues& values) {
  auto& desktop = shell.desktop;
  const auto& root = values.paths.root;
  log_startup(root, mechanisms_line(desktop.mechanisms()));
  shell.shortcuts.program = {program_path(), values.user_root};
  if (!TRY(register_recording_shortcuts(shell.shortcuts_context))) log_startup(root, "recording shortcut unavailable");
  if (!start_keyboard_observer(shell.shortcuts_context)) log_startup(root, "keyboard observer unavailable");
  follow_shortcut_service(desktop, root);
  return {};
}

}  // namespace

// The account's history and its background sync, in one step: the history service (it opens its
// stores on first use) and its account listener, then the sync task with its document client,
// account events and announcements to the main window. Nothing waits for it.
void start_account_history(Shell& shell) {
  shell.history = std::make_unique<ServiceHistoryPort>(make_history_service(shell.data_root));
  register_history_listener(shell.history_context);
  shell.sync = std::make_unique<ServiceSyncPort>();
  shell.portable = std::make_unique<ServicePortablePort>();
  auto& account = *shell.account;
  auto events = account.session_for_sync().second;
  SyncTaskLinks links{*shell.sync, {}, {}, {}, {}, {}};
  links.authorize = [&account, &shell]() -> Result<SyncSession, std::string> {
    auto authorized = TRY(authorized_document_client(account, *shell.ports.documents));
    auto still_current = account_still_current(account, authorized.account);
    return SyncSession{authorized.account.identity, std::move(authorized.remote), std::move(still_current)};
  };
  links.next_event = [events](std::stop_token stop) {
    auto next = events->next(stop);
    SyncEventRead read;
    read.lagged = next.missed > 0;
    if (next.event) read.event = next.event->change;
    return read;
  };
  links.emit = [&shell](std::string_view kind) { emit_sync_event(shell.desktop, kind); };
  links.history = [&shell](const SyncSession& session) -> std::optional<HistoryStep> {
    auto step = run_history_step(*shell.history, session.account, {*session.remote, session.still_current});
    if (!step) return std::nullopt;
    return HistoryStep{step->failed, step->more_work};
  };
  links.history_signed_out = [&shell](const AccountKey& a) { (void)shell.history->unjoin(a); };
  shell.sync_task = std::make_unique<SyncTask>(std::move(links));
}

void register_handlers(Application& app) {
  auto& desktop = app.desktop;
  desktop.windows().set_invoke_handler([&app](platform::PageCall call) {
    if (app.shell)
      guard_invoke(app.shell->commands, app.shell->runtime, std::move(call));
    else
      call.answer->fail(kUntrustedDocument);
  });
  desktop.windows().set_page_load_handler([&app](platform::Window& w) {
    if (app.shell) on_main_page_load(*app.shell, w);
  });
  desktop.windows().set_window_event_handler([&app](platform::Window& w, platform::WindowEvent e) {
    if (app.shell)
      on_window_event(*app.shell, w, e);
    else if (e == platform::WindowEvent::close_requested)
      w.hide();
  });
  // A termination signal or the end of the session runs the orderly quit once the shell exists.
  desktop.set_exit_request_handler([&app] {
    if (app.shell)
      request_quit(app.shell->quit_context);
    else
      app.desktop.exit(0);
  });
}

std::expected<void, std::string> setup_shell(Application& app, StartupValues values) {
  auto& desktop = app.desktop;
  const auto& paths = values.paths;
  auto log = [&](std::string_view line) { log_startup(paths.root, line); };

  // The data lease, held until the process ends.
  auto lock = platform::FileLock::try_acquire(paths.desktop_lock);
  if (!lock)
    return std::unexpected(lock.error().kind == platform::FileLock::Failure::busy ? kLockBusy : kLockOpenFailed);
  log("data lease acquired");

  // Preferences and system settings (the context worker and ducking worker are not built yet).
  auto preferences = TRY(load_start_preferences(paths.root, Clock::system().now_ms()));
  if (preferences.notice) desktop.dialogs().message(kProductName, *preferences.notice);
  auto system_settings = TRY(load_system_settings(paths.root, Clock::system().now_ms()));

  Shell& shell = build_shell(app, values, std::move(*lock), preferences.preferences, system_settings);

  // The account service; its saved session is restored in the background.
  shell.account = TRY(start_account_service(desktop, paths.root, api::service_secret_sealer(), shell.ports.documents,
                                            account_configuration(api::service_config()->account)));
  start_account_history(shell);

  // Saved work, settled before any window exists.
  auto recovered = app.runtime.block_on([&] { return recover_saved_work(*shell.captures); });
  if (!recovered) return std::unexpected(kCannotReconcile);
  log("saved jobs ready");

  // What the window's notice on the desktop's shortcuts reads, before the window exists.
  const char* current_desktop = std::getenv("XDG_CURRENT_DESKTOP");
  shell.shortcuts.desktop_family = desktop_family_of(current_desktop ? current_desktop : "", std::getenv("SWAYSOCK"));
  start_notice_memory(shell.shortcuts, paths.root);

  TRY(create_main_window_and_panel(shell));
  log("main window and panel created");
  place_overlay_window(desktop, preferences.preferences);

  // A probe run stops here and lets its harness drive the page.
  if (values.probe) {
    app.probe_harness.emplace(desktop, app.probe_timing,
                              app.probe_script.empty() ? probe_harness_script() : app.probe_script);
    return {};
  }

  TRY(start_job_relays(shell));

  // The tray icon; its menu's page is made when first opened. A desktop without a tray host keeps
  // the program.
  shell.shortcuts.tray_shown = install_tray(shell.tray_context).has_value();
  log(shell.shortcuts.tray_shown ? "tray installed" : "tray unavailable");

  start_panel_recovery(shell.panel_context);

  // Mode shortcuts, from the modes read under the store's lock; without them the program goes on.
  if (auto modes = start_mode_shortcuts(shell.modes_context); !modes)
    desktop.dialogs().message(std::string(kModeShortcutsTitle), modes.error());

  TRY(start_recording_shortcuts(shell, values));

  log("setup complete");
  return {};
}

}  // namespace quorin::desktop
