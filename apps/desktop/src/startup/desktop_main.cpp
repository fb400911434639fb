#include "startup/desktop_main.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "jobs/service_context.h"
#include "launcher/command_line.h"
#include "launcher/entry.h"
#include "lib/product.h"
#include "lib/store.h"
#include "quorin/platform/files.h"
#include "quorin/platform/threads.h"
#include "service/service.h"
#include "service/service_router.h"
#include "shell/session/session_commands.h"
#include "shell/shortcuts/shortcuts.h"
#include "startup/app_context.h"
#include "startup/runtime_manifest.h"
#include "startup/service_port.h"
#include "startup/setup.h"
#include "startup/startup_log.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void mark_capture(const Uuid& id, RecorderMark what) {
  switch (what) {
    case RecorderMark::capture_started:
      return latency_marks()->mark(id, "capture_started");
    case RecorderMark::first_audio:
      return latency_marks()->mark(id, "first_audio");
    case RecorderMark::listening_without_audio:
      return latency_marks()->mark(id, "listening_without_audio");
  }
}

// The desktop's own secret between runs (the remote control portal's restore token): sealed under
// the user's keyring in a private file; one that cannot be read or opened counts as none.
void keep_desktop_token(platform::DesktopOptions& options, const fs::path& file) {
  options.load_desktop_token = [file] {
    auto sealed = api::read_file(file);
    auto plain = sealed ? api::service_secret_sealer()->unseal(*sealed) : std::unexpected(platform::PlatformError{});
    return plain ? *plain : std::string();
  };
  options.save_desktop_token = [file](const std::string& token) {
    std::error_code ignored;
    fs::remove(file, ignored);
    if (token.empty()) return;
    if (auto sealed = api::service_secret_sealer()->seal(token))
      (void)api::write_store_text(file, *sealed, api::FailedTemporary::remove);
  };
}

// The data root: the one given with "--user-root", else the default one.
std::expected<fs::path, std::string> chosen_data_root(const StartupFlags& flags) {
  if (flags.root) return *flags.root;
  return default_data_root();
}

// The service's configuration: the environment's, with the folders of this start and the packaged
// runtime once it is verified. Gives the application's folder the runtime was found in.
std::expected<fs::path, std::string> configure_service(const DataPaths& paths, const StartupOptions& options) {
  auto config = std::make_shared<api::ServiceConfig>(*api::service_config());
  set_service_paths(*config, paths);

  fs::path app_dir = options.app_dir ? *options.app_dir : TRY(application_dir());
  TRY(verify_packaged_runtime(app_dir, options.manifest_required));
  log_startup(paths.root, "packaged runtime verified");
  set_runtime_paths(*config, app_dir);
  api::install_service_config(std::move(config));
  return app_dir;
}

// The context is built on a thread with a large stack; a failure there is a defect, not a message:
// none when it threw.
std::optional<AppContext> app_context_on_large_stack(std::span<const EmbeddedAsset> assets) {
  std::optional<AppContext> context;
  bool panicked = false;
  bool started = platform::run_on_thread_with_stack(kContextStack, [&] {
    try {
      context = generate_app_context(assets);
    } catch (const std::exception&) {
      panicked = true;
    }
  });
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (panicked) return std::nullopt;
  return context;
}

// One copy per user on the default root; other roots are kept apart by the data lease, and the
// copy on one takes the commands sent with the same "--user-root". False when a copy already
// running on the default root takes this start instead.
bool claim_instance(platform::Desktop& desktop, const StartupFlags& flags,
                    const platform::DictationHandler& on_dictation) {
  // Until the shell is set up, and once it has ended, the program cannot take a command.
  auto dictation = [&on_dictation](platform::DictationCommand command, std::optional<SteadyTime> made) {
    return on_dictation ? on_dictation(command, made) : platform::DictationOutcome::busy;
  };
  if (!flags.root)
    return desktop.claim_single_instance(
        kAppIdentifier, [d = &desktop] { show_main_window(*d); }, dictation);
  if (!flags.probe) desktop.claim_single_instance(instance_identifier(flags.root), {}, dictation);
  return true;
}

}  // namespace

int fail_startup(const std::vector<std::string>& args, platform::Platform& platform, const std::string& message) {
  // The log goes under the root named after the first "--user-root", else the default root.
  std::optional<fs::path> root;
  if (auto given = find_option(args, "--user-root"); given && given->value) root = fs::path(*given->value);
  if (!root) {
    if (auto fallback = default_data_root()) root = *fallback;
  }
  if (root) log_startup(*root, "failed: " + message);
  if (auto probe = find_probe(args)) {
    if (probe->value) (void)api::write_store_text(fs::path(*probe->value) / "probe.json", R"({"startup":false})");
    return 2;
  }
  platform.error_box(kProductName, message);
  return 1;
}

int desktop_main(const std::vector<std::string>& args, platform::Platform& platform, const StartupOptions& options) {
  auto fail = [&](const std::string& message) { return fail_startup(args, platform, message); };

  auto line = parse_command_line(args);
  if (!line) return fail(line.error());
  const StartupFlags& flags = line->flags;
  auto chosen_root = chosen_data_root(flags);
  if (!chosen_root) return fail(chosen_root.error());
  const fs::path& root = *chosen_root;
  if (!platform::check_private_dir(root)) return fail(kCannotProtectStorage);
  log_startup(root, launch_line(flags));

  auto paths = data_paths(root);
  if (!platform::check_private_dir(paths.data)) return fail(kCannotOpenDataDir);
  auto app_dir = configure_service(paths, options);
  if (!app_dir) return fail(app_dir.error());

  auto captures = open_capture_store(paths.captures);
  if (!captures) return fail(captures.error());
  auto router = std::make_shared<const api::Router>(api::build_router(api::kDesktopStaticDir));

  auto context = app_context_on_large_stack(options.assets);
  if (!context) {
    std::fputs("the application context panicked while it was being created\n", stderr);
    return 101;
  }

  // Dictation commands from other processes go to the shortcuts once the shell is set up; the
  // slot outlives the desktop that calls it.
  platform::DictationHandler on_dictation;
  platform::DesktopOptions desktop_options;
  desktop_options.product_name = context->product_name;
  desktop_options.application_id = context->identifier;
  desktop_options.web_data_dir = (root / "WebView").string();
  desktop_options.pages = page_source(context->assets, context->content_security_policy);
  keep_desktop_token(desktop_options, paths.state / "desktop-portal-token");
  auto desktop = platform.create_desktop(std::move(desktop_options));
  if (!desktop) return fail(kCannotInitializeShell);

  if (!claim_instance(**desktop, flags, on_dictation)) return 0;

  auto quitting = std::make_shared<std::atomic<bool>>(false);
  auto recorder = spawn_native_recorder(RecorderDeps{
      storage::CaptureStore{(*captures)->root()}, (*desktop)->audio_capture(), &Clock::system(), mark_capture,
      [engine = local_engine_port()] { return engine->hold(); }, [quitting] { return quitting->load(); }});

  Application app(**desktop);
  app.probe_timing = options.probe_timing;
  app.probe_script = options.probe_script;
  register_handlers(app);
  on_dictation = [&app](platform::DictationCommand command, std::optional<SteadyTime> made) {
    if (!app.shell) return platform::DictationOutcome::busy;
    return handle_dictation_command(app.shell->shortcuts_context, command, made);
  };
  StartupValues values{paths,       *app_dir,     router,          *captures, recorder,         quitting,
                       flags.probe, flags.hidden, flags.autostart, args,      context->version, flags.root};
  auto code = (*desktop)->run([&]() -> std::expected<void, std::string> {
    TRY(setup_shell(app, std::move(values)));
    if (options.after_setup) options.after_setup(**desktop);
    return {};
  });
  on_dictation = nullptr;
  api::finish_background_writes();
  if (!code) return fail(code.error());
  return *code;
}

}  // namespace quorin::desktop
