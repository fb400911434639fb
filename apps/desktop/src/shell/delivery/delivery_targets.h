#pragma once
// Which window each dictation is pasted into, and what became of the dictation: the focused
// window at its start (and at its stop, when that was another application), whether it really
// recorded, was cancelled or was pasted, and which jobs were already claimed for delivery.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "quorin/platform/synthetic_input.h"

namespace quorin::desktop {

struct DeliveryTarget {
  std::optional<platform::TargetWindow> start;
  std::optional<platform::TargetWindow> stop;
  std::string session_id;
  std::uint64_t sequence{0};
  bool captured{false};
  bool canceled{false};
  bool delivered{false};
};

inline constexpr std::size_t kMaxDeliveryTargets = 32;

class DeliveryTargets {
 public:
  // The focused window now (none when none can be told) becomes the session's start target.
  void remember_delivery_target(const std::string& session_id, platform::SyntheticInput* input);
  // The focused window now becomes the stop target, unless it is one of this program's own.
  void refresh_delivery_target(const std::string& session_id, platform::SyntheticInput* input, std::uint32_t own_pid);
  void record_session_target(const std::string& session_id, std::optional<platform::TargetWindow> start);
  void mark_session_captured(const std::string& session_id);
  void mark_session_canceled(const std::string& session_id);
  bool session_canceled(const std::string& session_id) const;  // false without an entry
  void forget_session_target(const std::string& session_id);
  bool has_entry(const std::string& session_id) const;
  std::optional<platform::TargetWindow> session_target(const std::string& session_id) const;
  std::optional<platform::TargetWindow> target_for(const std::string& session_id, bool prefer_stop) const;
  bool session_deliverable(const std::string& session_id) const;
  std::optional<std::uint64_t> deliverable_sequence(const std::string& session_id) const;
  bool has_newer_entry(std::uint64_t sequence) const;
  // False when the job was claimed before.
  bool claim_delivery(const std::string& job_id);
  // Gives a claim back: only for a delivery that failed before it touched the clipboard.
  void withdraw_claim(const std::string& job_id);
  void mark_session_delivered(const std::string& session_id);
  bool session_delivered(const std::string& session_id) const;
  // Empties the list, as a new run starts it.
  void clear();

 private:
  void record_locked(const std::string& session_id, std::optional<platform::TargetWindow> start);
  DeliveryTarget* find(const std::string& session_id);
  const DeliveryTarget* find(const std::string& session_id) const;

  mutable std::mutex m_;
  std::deque<DeliveryTarget> entries_;
  std::set<std::string> claimed_jobs_;
  std::uint64_t last_sequence_{0};
};

// The application's name for the receipt: trimmed, at most 80 characters, never cut short.
std::optional<std::string> target_app_name(platform::SyntheticInput* input, const platform::TargetWindow& target);

}  // namespace quorin::desktop
