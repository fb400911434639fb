#include "shell/session/session.h"

#include <algorithm>

namespace quorin::desktop {

void StopInstants::add(const Uuid& session, Instant at) {
  std::lock_guard lock(m_);
  if (std::ranges::find(entries_, session, &std::pair<Uuid, Instant>::first) != entries_.end()) return;
  entries_.emplace_back(session, at);
  while (entries_.size() > kMaxStopInstants) entries_.pop_front();
}

std::optional<StopInstants::Instant> StopInstants::find(const Uuid& session) const {
  std::lock_guard lock(m_);
  auto it = std::ranges::find(entries_, session, &std::pair<Uuid, Instant>::first);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorin::desktop
