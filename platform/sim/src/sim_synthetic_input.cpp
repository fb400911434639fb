#include "quorin/platform/sim/sim_synthetic_input.h"

namespace quorin::platform::sim {

const SimAppWindow* SimSyntheticInput::find(const TargetWindow& target) const {
  auto it = windows_.find(key(target));
  return it == windows_.end() ? nullptr : &it->second;
}

std::optional<TargetWindow> SimSyntheticInput::focused_window() {
  std::lock_guard lock(m_);
  return focused_;
}

std::optional<std::uint64_t> SimSyntheticInput::process_start_time(std::uint32_t pid) {
  std::lock_guard lock(m_);
  for (const auto& [k, w] : windows_)
    if (k.pid == pid) return k.start;
  return std::nullopt;
}

bool SimSyntheticInput::still_exists(const TargetWindow& target) {
  std::lock_guard lock(m_);
  return find(target) != nullptr;
}

bool SimSyntheticInput::modifiers_held() {
  std::lock_guard lock(m_);
  return modifiers_held_;
}

bool SimSyntheticInput::activate(const TargetWindow& target) {
  std::lock_guard lock(m_);
  if (!find(target)) return false;
  if (refuse_focus_) return true;
  focused_ = target;
  return true;
}

bool SimSyntheticInput::send_paste() {
  std::optional<TargetWindow> target;
  {
    std::lock_guard lock(m_);
    if (refuse_input_) return false;
    target = focused_;
    ++pastes_;
  }
  if (!target) return true;  // the keys went out; nobody took them
  // The clipboard is read outside the lock: its reader callback may come back here.
  auto text = clipboard_.paste_into(target->pid);
  std::lock_guard lock(m_);
  auto it = windows_.find(key(*target));
  if (text && it != windows_.end()) {
    it->second.text += *text;
    it->second.selection.reset();
  }
  return true;
}

bool SimSyntheticInput::tap_key(std::uint32_t key) {
  std::lock_guard lock(m_);
  if (refuse_input_) return false;
  tapped_.push_back(key);
  return true;
}

std::optional<std::string> SimSyntheticInput::window_title(const TargetWindow& target) {
  std::lock_guard lock(m_);
  const auto* w = find(target);
  return w ? std::optional(w->title) : std::nullopt;
}

std::optional<std::string> SimSyntheticInput::app_name(const TargetWindow& target) {
  std::lock_guard lock(m_);
  const auto* w = find(target);
  return w && !w->app.empty() ? std::optional(w->app) : std::nullopt;
}

std::optional<FocusedText> SimSyntheticInput::focused_text(const TargetWindow& target) {
  std::lock_guard lock(m_);
  const auto* w = find(target);
  if (!w || !w->exposes_text) return std::nullopt;
  return FocusedText{w->control, w->text, w->selection.value_or(""), w->after};
}

bool SimSyntheticInput::focused_is_password(const TargetWindow& target) {
  std::lock_guard lock(m_);
  const auto* w = find(target);
  return w && w->control == "password";
}

void SimSyntheticInput::open(const TargetWindow& target, SimAppWindow window) {
  std::lock_guard lock(m_);
  windows_[key(target)] = std::move(window);
}

void SimSyntheticInput::close(const TargetWindow& target) {
  std::lock_guard lock(m_);
  windows_.erase(key(target));
  if (focused_ == target) focused_.reset();
}

void SimSyntheticInput::focus(std::optional<TargetWindow> target) {
  std::lock_guard lock(m_);
  focused_ = target;
}

std::optional<SimAppWindow> SimSyntheticInput::app_window(const TargetWindow& target) const {
  std::lock_guard lock(m_);
  const auto* w = find(target);
  return w ? std::optional(*w) : std::nullopt;
}

void SimSyntheticInput::edit(const TargetWindow& target, const std::function<void(SimAppWindow&)>& change) {
  std::lock_guard lock(m_);
  auto it = windows_.find(key(target));
  if (it != windows_.end()) change(it->second);
}

void SimSyntheticInput::refuse_input(bool refuse) {
  std::lock_guard lock(m_);
  refuse_input_ = refuse;
}

std::vector<std::uint32_t> SimSyntheticInput::tapped_keys() const {
  std::lock_guard lock(m_);
  return tapped_;
}

void SimSyntheticInput::hold_modifiers(bool held) {
  std::lock_guard lock(m_);
  modifiers_held_ = held;
}

void SimSyntheticInput::refuse_focus(bool refuse) {
  std::lock_guard lock(m_);
  refuse_focus_ = refuse;
}

std::uint32_t SimSyntheticInput::pastes() const {
  std::lock_guard lock(m_);
  return pastes_;
}

}  // namespace quorin::platform::sim
