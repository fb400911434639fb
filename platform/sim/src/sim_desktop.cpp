#include "quorin/platform/sim/sim_desktop.h"

#include "locked_copy.h"

namespace quorin::platform::sim {

SimDesktop::SimDesktop(DesktopOptions options, SimConfig config)
    : options_(std::move(options)),
      config_(config),
      mechanisms_(config.mechanisms),
      loop_(config.exit_when_idle),
      windows_(loop_, options_.pages, config.work_area, config.monitors, config.cursor),
      launcher_(config.file_manager_available),
      tray_(loop_, config.tray_available),
      keyboard_(config.keyboard_observer_available),
      shortcuts_(loop_),
      input_(clipboard_) {}

void SimDesktop::set_exit_request_handler(std::function<void()> handler) {
  std::lock_guard lock(m_);
  exit_request_handler_ = std::move(handler);
}

bool SimDesktop::claim_single_instance(std::string identifier, std::function<void()> on_second_copy,
                                       DictationHandler on_dictation) {
  if (config_.another_copy_running && on_second_copy) return false;
  std::lock_guard lock(m_);
  claimed_identifier_ = std::move(identifier);
  second_copy_handler_ = std::move(on_second_copy);
  dictation_handler_ = std::move(on_dictation);
  return true;
}

std::expected<int, std::string> SimDesktop::run(std::function<std::expected<void, std::string>()> setup) {
  return loop_.run(setup);
}

void SimDesktop::ask_paste_consent() {
  if (paste_consent_ == PasteConsent::not_needed) return;
  ++paste_consent_asks_;
  set_paste_consent(PasteConsent::asking);
}

void SimDesktop::set_paste_consent(PasteConsent consent) {
  paste_consent_ = consent;
  input_.refuse_input(consent == PasteConsent::refused);
}

void SimDesktop::request_exit() {
  loop_.run_on_ui([this] {
    if (auto handler = locked_copy(m_, exit_request_handler_))
      handler();
    else
      exit(0);
  });
}

void SimDesktop::second_copy_started() {
  loop_.run_on_ui([this] {
    if (auto handler = locked_copy(m_, second_copy_handler_)) handler();
  });
}

void SimDesktop::dictation_sent(DictationCommand command) {
  loop_.run_on_ui([this, command] {
    if (auto handler = locked_copy(m_, dictation_handler_)) handler(command, std::nullopt);
  });
}

std::string SimDesktop::claimed_identifier() {
  std::lock_guard lock(m_);
  return claimed_identifier_;
}

DesktopMechanisms SimDesktop::mechanisms() {
  std::lock_guard lock(m_);
  return mechanisms_;
}

void SimDesktop::set_mechanisms_handler(std::function<void()> handler) {
  std::lock_guard lock(m_);
  mechanisms_handler_ = std::move(handler);
}

void SimDesktop::change_mechanisms(DesktopMechanisms next) {
  loop_.run_on_ui([this, next = std::move(next)] {
    std::function<void()> handler;
    {
      std::lock_guard lock(m_);
      mechanisms_ = next;
      handler = mechanisms_handler_;
    }
    if (handler) handler();
  });
}

void SimPlatform::error_box(std::string_view caption, std::string_view text) {
  std::lock_guard lock(m_);
  boxes_.emplace_back(std::string(caption), std::string(text));
}

std::expected<std::unique_ptr<Desktop>, std::string> SimPlatform::create_desktop(DesktopOptions options) {
  if (config_.fail_create) return std::unexpected("cannot open display");
  auto desktop = std::make_unique<SimDesktop>(std::move(options), config_);
  desktop_ = desktop.get();
  if (on_created) on_created(*desktop);
  return desktop;
}

std::vector<std::pair<std::string, std::string>> SimPlatform::error_boxes() const {
  std::lock_guard lock(m_);
  return boxes_;
}

}  // namespace quorin::platform::sim
