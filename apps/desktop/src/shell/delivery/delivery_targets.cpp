#include "shell/delivery/delivery_targets.h"

#include <algorithm>

namespace quorin::desktop {

namespace {

constexpr std::size_t kMaxAppNameChars = 80;

std::size_t scalar_count(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::ranges::count_if(utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void DeliveryTargets::remember_delivery_target(const std::string& session_id, platform::SyntheticInput* input) {
  std::lock_guard lock(m_);
  record_locked(session_id, input ? input->focused_window() : std::nullopt);
}

void DeliveryTargets::refresh_delivery_target(const std::string& session_id, platform::SyntheticInput* input,
                                              std::uint32_t own_pid) {
  auto focused = input ? input->focused_window() : std::nullopt;
  if (!focused || focused->pid == own_pid) return;
  std::lock_guard lock(m_);
  if (auto* entry = find(session_id)) entry->stop = focused;
}

void DeliveryTargets::record_session_target(const std::string& session_id,
                                            std::optional<platform::TargetWindow> start) {
  std::lock_guard lock(m_);
  record_locked(session_id, start);
}

void DeliveryTargets::record_locked(const std::string& session_id, std::optional<platform::TargetWindow> start) {
  if (auto* entry = find(session_id)) {
    entry->start = start;
    return;
  }
  DeliveryTarget entry;
  entry.start = start;
  entry.session_id = session_id;
  entry.sequence = ++last_sequence_;
  entries_.push_back(std::move(entry));
  while (entries_.size() > kMaxDeliveryTargets) entries_.pop_front();
}

void DeliveryTargets::mark_session_captured(const std::string& session_id) {
  std::lock_guard lock(m_);
  if (!find(session_id)) record_locked(session_id, std::nullopt);
  find(session_id)->captured = true;
}

void DeliveryTargets::mark_session_canceled(const std::string& session_id) {
  std::lock_guard lock(m_);
  if (auto* entry = find(session_id)) entry->canceled = true;
}

bool DeliveryTargets::session_canceled(const std::string& session_id) const {
  std::lock_guard lock(m_);
  const auto* entry = find(session_id);
  return entry && entry->canceled;
}

void DeliveryTargets::clear() {
  std::lock_guard lock(m_);
  entries_.clear();
  claimed_jobs_.clear();
  last_sequence_ = 0;
}

void DeliveryTargets::forget_session_target(const std::string& session_id) {
  std::lock_guard lock(m_);
  std::erase_if(entries_, [&](const DeliveryTarget& e) { return e.session_id == session_id && !e.captured; });
}

bool DeliveryTargets::has_entry(const std::string& session_id) const {
  std::lock_guard lock(m_);
  return find(session_id) != nullptr;
}

std::optional<platform::TargetWindow> DeliveryTargets::session_target(const std::string& session_id) const {
  std::lock_guard lock(m_);
  const auto* entry = find(session_id);
  return entry ? entry->start : std::nullopt;
}

std::optional<platform::TargetWindow> DeliveryTargets::target_for(const std::string& session_id,
                                                                  bool prefer_stop) const {
  std::lock_guard lock(m_);
  const auto* entry = find(session_id);
  if (!entry) return std::nullopt;
  if (prefer_stop && entry->stop) return entry->stop;
  return entry->start;
}

bool DeliveryTargets::session_deliverable(const std::string& session_id) const {
  return deliverable_sequence(session_id).has_value();
}

std::optional<std::uint64_t> DeliveryTargets::deliverable_sequence(const std::string& session_id) const {
  std::lock_guard lock(m_);
  const auto* entry = find(session_id);
  if (!entry || !entry->captured || entry->canceled) return std::nullopt;
  return entry->sequence;
}

bool DeliveryTargets::has_newer_entry(std::uint64_t sequence) const {
  std::lock_guard lock(m_);
  return std::ranges::any_of(entries_, [&](const DeliveryTarget& e) { return e.sequence > sequence; });
}

bool DeliveryTargets::claim_delivery(const std::string& job_id) {
  std::lock_guard lock(m_);
  return claimed_jobs_.insert(job_id).second;
}

void DeliveryTargets::withdraw_claim(const std::string& job_id) {
  std::lock_guard lock(m_);
  claimed_jobs_.erase(job_id);
}

void DeliveryTargets::mark_session_delivered(const std::string& session_id) {
  std::lock_guard lock(m_);
  if (auto* entry = find(session_id)) entry->delivered = true;
}

bool DeliveryTargets::session_delivered(const std::string& session_id) const {
  std::lock_guard lock(m_);
  const auto* entry = find(session_id);
  return entry && entry->delivered;
}

DeliveryTarget* DeliveryTargets::find(const std::string& session_id) {
  auto it = std::ranges::find(entries_, session_id, &DeliveryTarget::session_id);
  return it == entries_.end() ? nullptr : &*it;
}

const DeliveryTarget* DeliveryTargets::find(const std::string& session_id) const {
  auto it = std::ranges::find(entries_, session_id, &DeliveryTarget::session_id);
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::string> target_app_name(platform::SyntheticInput* input, const platform::TargetWindow& target) {
  auto name = input ? input->app_name(target) : std::nullopt;
  if (!name) return std::nullopt;
  auto first = name->find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  auto trimmed = name->substr(first, name->find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (scalar_count(trimmed) > kMaxAppNameChars) return std::nullopt;
  return trimmed;
}

}  // namespace quorin::desktop
