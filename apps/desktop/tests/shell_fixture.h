#pragma once
// A shell on the simulated desktop with its three windows, for command and hook tests; its
// session runs on a clock the test advances.
#include <chrono>
#include <memory>

#include "fake_ports.h"
#include "manual_session_clock.h"
#include "quorin/platform/sim/sim_desktop.h"
#include "service/service_router.h"
#include "shell/periphery/page_request.h"
#include "startup/service_port.h"
#include "startup/shell.h"
#include "test_support.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::desktop::testing {

struct ShellFixture {
  explicit ShellFixture(platform::sim::SimConfig config = {})
      : desktop(platform::DesktopOptions{}, config), shell(std::make_unique<Shell>(desktop, runtime, &clock)) {
    shell->data_root = tmp.path();
    shell->data_dir = tmp.path() / "Data";
    shell->router = std::make_shared<const api::Router>(api::build_router(api::kDesktopStaticDir));
    shell->captures = *open_capture_store(tmp.path() / "Data" / "native-recordings");
    shell->history = std::make_unique<FakeHistory>();
    // The capture's writing modes in the state folder, without a service runtime.
    ServiceParts modes;
    modes.writing_modes = [dir = tmp.path() / "State" / "modes"] { return api::modes::open_mode_store(dir); };
    modes.mode_store = [open = modes.writing_modes]() -> api::ApiResult<std::shared_ptr<api::ModeStore>> {
      return TRY(open());
    };
    auto roles = service_roles_of(std::move(modes));
    shell->ports.mode_settings = source_of<ModeSettingsPort>(roles);
    shell->ports.captured_modes = source_of<CapturedModesPort>(roles);
    shell->ports.local_speech = source_of<LocalSpeechPort>(roles);
    shell->recorder = spawn_native_recorder(RecorderDeps{storage::CaptureStore{shell->captures->root()},
                                                         desktop.audio_capture(), &Clock::system(), nullptr, nullptr,
                                                         [q = shell->quitting] { return q->load(); }});
    for (auto [label, page] :
         {std::pair{"main", "index.html"}, {"overlay", "desktop-overlay.html"}, {"tray-menu", "desktop-tray.html"}}) {
      platform::WindowSpec spec;
      spec.label = label;
      spec.page = page;
      if (std::string_view(label) == "main")
        spec.request_hook = page_request_hook(PageRequestContext{shell->recorder, shell->captures, shell->router});
      (void)desktop.windows().create_window(spec);
    }
    desktop.windows().set_invoke_handler([this](platform::PageCall call) { guard(std::move(call)); });
  }
  ~ShellFixture() {
    runtime.join();
    // The folder must not be written while it is removed, nor the microphone used once it is gone.
    (void)shell->recorder.confirm_drain();
  }

  // A page call answered within a few seconds.
  platform::sim::SimAnswer call(std::string_view label, std::string command, std::string args = "{}") {
    auto future = desktop.sim_windows().invoke(label, std::move(command), std::move(args));
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }
  std::shared_ptr<platform::sim::SimWindow> window(std::string_view label) { return desktop.sim_window(label); }

  void guard(platform::PageCall call);

  quorin::testing::TempDir tmp;
  platform::sim::SimDesktop desktop;
  AsyncRuntime runtime;
  ManualSessionClock clock;  // outlives the shell, whose waits it may still hold
  std::unique_ptr<Shell> shell;
};

}  // namespace quorin::desktop::testing
