#include "startup/sync_port.h"

#include "jobs/change_signal.h"
#include "lib/clock.h"
#include "service/account_sync.h"
#include "sync_engine/resolve.h"
#include "sync_engine/steps.h"

namespace quorin::desktop {
namespace {

namespace engine = api::sync_engine;

engine::AccountIdentity identity_of(const SyncAccount& a) { return {a.project_id, a.uid}; }

std::shared_ptr<engine::SyncContext> context() {
  auto c = api::account_sync_context();
  return c ? *c : nullptr;
}

std::expected<void, std::string> message_of(const api::ApiResult<void>& r) {
  if (!r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace

bool ServiceSyncPort::open() { return context() != nullptr; }

SyncStep ServiceSyncPort::account_step(const SyncAccount& account, api::account_sync::SyncRemote& remote,
                                       const std::function<bool()>& still_current) {
  auto c = context();
  if (!c) return SyncStep::local_error;
  return static_cast<SyncStep>(
      engine::run_account_step(*c, identity_of(account), remote, still_current, Clock::system().now_ms()));
}

void ServiceSyncPort::signed_out(const SyncAccount& account) {
  if (auto c = context()) engine::mark_signed_out(*c, identity_of(account));
}

std::expected<void, std::string> ServiceSyncPort::set_paused(const SyncAccount& account, bool paused) {
  auto c = context();
  if (!c) return std::unexpected(std::string("unavailable"));
  return message_of(engine::update_sync_state(*c, identity_of(account), paused));
}

std::expected<void, std::string> ServiceSyncPort::dismiss_notices(const SyncAccount& account) {
  auto c = context();
  if (!c) return std::unexpected(std::string("unavailable"));
  return message_of(engine::dismiss_notices(*c, identity_of(account)));
}

std::expected<void, std::string> ServiceSyncPort::resolve(const SyncAccount& account, const Uuid& id, bool incoming) {
  auto c = context();
  if (!c) return std::unexpected(std::string("unavailable"));
  return message_of(engine::resolve_conflict(*c, identity_of(account), id,
                                             incoming ? engine::Choice::incoming : engine::Choice::local));
}

std::uint64_t ServiceSyncPort::applied() const {
  auto c = context();
  return c ? c->device->applied_changes.value() : 0;
}

std::uint64_t ServiceSyncPort::wait_applied(std::uint64_t seen, std::stop_token stop) {
  auto c = context();
  if (!c) return seen;
  return c->device->applied_changes.wait_past(seen, stop);
}

std::uint64_t ServiceSyncPort::local() const { return api::local_change_signal().value(); }

std::uint64_t ServiceSyncPort::wait_local(std::uint64_t seen, std::stop_token stop) {
  return api::local_change_signal().wait_past(seen, stop);
}

}  // namespace quorin::desktop
