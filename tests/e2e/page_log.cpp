#include "page_log.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace quorin::e2e {

namespace {

namespace p = quorin::platform;

struct Log {
  std::filesystem::path path;
  std::map<std::string, std::string> scripts;
  std::mutex m;

  void append(const std::string& label, const std::string& args) {
    std::lock_guard lock(m);
    std::ofstream(path, std::ios::app) << label << ' ' << args << '\n' << std::flush;
  }

  std::size_t replies() const {
    auto reply = path;
    reply += ".reply";
    std::ifstream in(reply);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
};

class LoggedWindows final : public p::WindowHost {
 public:
  LoggedWindows(p::WindowHost& real, std::shared_ptr<Log> log) : real_(real), log_(std::move(log)) {}

  std::string_view asset_scheme() const override { return real_.asset_scheme(); }
  std::expected<std::shared_ptr<p::Window>, std::string> create_window(const p::WindowSpec& spec) override {
    return real_.create_window(spec);
  }
  std::shared_ptr<p::Window> window(std::string_view label) const override { return real_.window(label); }
  bool destroy_window(std::string_view label) override { return real_.destroy_window(label); }
  void set_invoke_handler(std::function<void(p::PageCall)> handler) override {
    real_.set_invoke_handler([log = log_, handler = std::move(handler)](p::PageCall call) {
      if (call.command == "e2e_reply" && call.window) return call.answer->ok(std::to_string(log->replies()));
      if (call.command != "e2e_log" || !call.window) return handler(std::move(call));
      log->append(call.window->label(), call.args_json);
      call.answer->ok("null");
    });
  }
  void set_page_load_handler(std::function<void(p::Window&)> handler) override {
    real_.set_page_load_handler([log = log_, handler = std::move(handler)](p::Window& window) {
      handler(window);
      // Kept by the window until its page has loaded, so it runs after the page's own scripts.
      if (auto script = log->scripts.find(window.label()); script != log->scripts.end())
        window.evaluate_script(script->second);
    });
  }
  void set_window_event_handler(std::function<void(p::Window&, p::WindowEvent)> handler) override {
    real_.set_window_event_handler(std::move(handler));
  }
  std::optional<p::Point> cursor_position() const override { return real_.cursor_position(); }
  std::optional<p::Monitor> monitor_at(p::Point physical) const override { return real_.monitor_at(physical); }
  std::vector<p::Monitor> monitors() const override { return real_.monitors(); }
  std::optional<p::Monitor> primary_monitor() const override { return real_.primary_monitor(); }

 private:
  p::WindowHost& real_;
  std::shared_ptr<Log> log_;
};

// Each shortcut event as the shell receives it, as "shortcut {...}", so a test can tell a key that
// never arrived from one the shell ignored.
class LoggedShortcuts final : public p::ShortcutRegistrar {
 public:
  LoggedShortcuts(p::ShortcutRegistrar& real, std::shared_ptr<Log> log) : real_(real), log_(std::move(log)) {}

  void set_handler(std::function<void(p::KeyChord, p::ShortcutState)> handler) override {
    real_.set_handler([log = log_, handler = std::move(handler)](p::KeyChord chord, p::ShortcutState state) {
      log->append("shortcut", "{\"key\":" + std::to_string(chord.key) +
                                  ",\"modifiers\":" + std::to_string(chord.modifiers) +
                                  ",\"pressed\":" + (state == p::ShortcutState::pressed ? "true" : "false") + "}");
      handler(chord, state);
    });
  }
  std::expected<void, std::string> add(p::KeyChord shortcut) override { return real_.add(shortcut); }
  std::expected<void, std::string> add_for(p::KeyChord shortcut, const p::ShortcutAction& action) override {
    return real_.add_for(shortcut, action);
  }
  void remove(p::KeyChord shortcut) override { real_.remove(shortcut); }
  void remove_all() override { real_.remove_all(); }

 private:
  p::ShortcutRegistrar& real_;
  std::shared_ptr<Log> log_;
};

class LoggedDesktop final : public p::Desktop {
 public:
  LoggedDesktop(std::unique_ptr<p::Desktop> real, std::shared_ptr<Log> log)
      : real_(std::move(real)), log_(std::move(log)), windows_(real_->windows(), log_) {
    if (auto* shortcuts = real_->shortcuts()) shortcuts_.emplace(*shortcuts, log_);
  }

  p::WindowHost& windows() override { return windows_; }
  p::Dialogs& dialogs() override { return real_->dialogs(); }
  p::Launcher& launcher() override { return real_->launcher(); }
  p::Tray* tray() override { return real_->tray(); }
  p::KeyboardObserver* keyboard_observer() override { return real_->keyboard_observer(); }
  p::ShortcutRegistrar* shortcuts() override { return shortcuts_ && real_->shortcuts() ? &*shortcuts_ : nullptr; }
  p::PasteConsent paste_consent() override { return real_->paste_consent(); }
  void ask_paste_consent() override { real_->ask_paste_consent(); }
  p::Clipboard* clipboard() override { return real_->clipboard(); }
  p::SyntheticInput* input() override { return real_->input(); }
  p::AudioCapture* audio_capture() override { return real_->audio_capture(); }
  p::AudioDucking* audio_ducking() override { return real_->audio_ducking(); }
  p::CueSound* cue_sound() override { return real_->cue_sound(); }
  p::Notifications* notifications() override { return real_->notifications(); }
  p::Accessibility* accessibility() override { return real_->accessibility(); }
  p::DesktopMechanisms mechanisms() override { return real_->mechanisms(); }
  std::vector<p::AssignedShortcut> assigned_shortcuts() override { return real_->assigned_shortcuts(); }
  void set_mechanisms_handler(std::function<void()> handler) override {
    real_->set_mechanisms_handler(std::move(handler));
  }
  void set_exit_request_handler(std::function<void()> handler) override {
    real_->set_exit_request_handler(std::move(handler));
  }
  bool claim_single_instance(std::string identifier, std::function<void()> on_second_copy,
                             p::DictationHandler on_dictation) override {
    return real_->claim_single_instance(std::move(identifier), std::move(on_second_copy), std::move(on_dictation));
  }
  std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) override {
    return real_->run(std::move(setup));
  }
  void post(std::function<void()> task) override { real_->post(std::move(task)); }
  void exit(int code) override { real_->exit(code); }

 private:
  std::unique_ptr<p::Desktop> real_;
  std::shared_ptr<Log> log_;
  LoggedWindows windows_;
  std::optional<LoggedShortcuts> shortcuts_;
};

class LoggedPlatform final : public p::Platform {
 public:
  LoggedPlatform(std::unique_ptr<p::Platform> real, std::shared_ptr<Log> log)
      : real_(std::move(real)), log_(std::move(log)) {}

  void error_box(std::string_view caption, std::string_view text) override { real_->error_box(caption, text); }
  std::expected<std::unique_ptr<p::Desktop>, std::string> create_desktop(p::DesktopOptions options) override {
    auto desktop = real_->create_desktop(std::move(options));
    if (!desktop) return std::unexpected(desktop.error());
    return std::make_unique<LoggedDesktop>(std::move(*desktop), log_);
  }

 private:
  std::unique_ptr<p::Platform> real_;
  std::shared_ptr<Log> log_;
};

}  // namespace

std::unique_ptr<platform::Platform> with_page_log(std::unique_ptr<platform::Platform> real, std::filesystem::path log,
                                                  std::map<std::string, std::string> scripts) {
  auto shared = std::make_shared<Log>();
  shared->path = std::move(log);
  shared->scripts = std::move(scripts);
  return std::make_unique<LoggedPlatform>(std::move(real), std::move(shared));
}

}  // namespace quorin::e2e
