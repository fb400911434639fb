#include "startup/sync_port.h"
#include "service/service.h"

#include "jobs/change_signal.h"
#include "lib/clock.h"
#include "service/account_sync.h"
#include "sync_engine/apply.h"
#include "sync_engine/first_sync.h"
#include "sync_engine/resolve.h"
#include "sync_engine/steps.h"

namespace quorin::desktop {
namespace {

namespace engine = api::sync_engine;

std::shared_ptr<engine::SyncContext> context() {
  auto c = api::account_sync_context();
  return c ? *c : nullptr;
}

std::expected<void, std::string> message_of(const api::ApiResult<void>& r) {
  if (!r) return std::unexpected(r.error().message);
  return {};
}

std::unexpected<std::string> unavailable() { return std::unexpected(std::string("unavailable")); }

std::vector<engine::Category> categories_of(const std::vector<std::string>& names) {
  std::vector<engine::Category> categories;
  for (const auto& name : names)
    if (auto c = api::account_sync::category_from_name(name)) categories.push_back(*c);
  return categories;
}

engine::ImportChoices choices_of(const ImportChoices& choices) {
  engine::ImportChoices out;
  for (const auto& [id, incoming] : choices) out[id] = incoming ? engine::Choice::incoming : engine::Choice::local;
  return out;
}

std::expected<ImportReceipt, std::string> receipt_reply(api::ApiResult<ImportReceipt> r) {
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

template <class T>
std::unexpected<std::string> sync_failure(const std::expected<T, api::account_sync::SyncError>& r) {
  return std::unexpected(api::account_sync::sync_error_text(r.error()));
}

std::expected<void, std::string> open_context() {
  auto c = api::account_sync_context();
  if (!c) return std::unexpected(c.error().message);
  return {};
}

}  // namespace

std::expected<void, std::string> ServiceSyncPort::open() { return open_context(); }

std::expected<void, std::string> ServicePortablePort::open() { return open_context(); }

SyncStep ServiceSyncPort::account_step(const AccountKey& account, api::account_sync::SyncRemote& remote,
                                       const std::function<bool()>& still_current) {
  auto c = context();
  if (!c) return SyncStep::local_error;
  return static_cast<SyncStep>(engine::run_account_step(*c, account, remote, still_current, Clock::system().now_ms()));
}

void ServiceSyncPort::signed_out(const AccountKey& account) {
  if (auto c = context()) engine::mark_signed_out(*c, account);
}

std::expected<void, std::string> ServiceSyncPort::set_paused(const AccountKey& account, bool paused) {
  auto c = context();
  if (!c) return std::unexpected(std::string("unavailable"));
  return message_of(engine::update_sync_state(*c, account, paused));
}

std::expected<void, std::string> ServiceSyncPort::dismiss_notices(const AccountKey& account) {
  auto c = context();
  if (!c) return std::unexpected(std::string("unavailable"));
  return message_of(engine::dismiss_notices(*c, account));
}

std::expected<void, std::string> ServiceSyncPort::resolve(const AccountKey& account, const Uuid& id, bool incoming) {
  auto c = context();
  if (!c) return std::unexpected(std::string("unavailable"));
  return message_of(
      engine::resolve_conflict(*c, account, id, incoming ? engine::Choice::incoming : engine::Choice::local));
}

std::expected<PortableStatus, std::string> ServicePortablePort::portable_status(
    const std::optional<AccountKey>& account) {
  auto c = context();
  if (!c) return unavailable();
  auto status = engine::portable_device_status(*c->device);
  if (!status) return std::unexpected(status.error().message);
  if (account) {
    auto sync = engine::account_sync_status(*c, *account);
    if (!sync) return std::unexpected(sync.error().message);
    status->sync = std::move(*sync);
  }
  return std::move(*status);
}

std::expected<std::string, std::string> ServicePortablePort::portable_export() {
  auto c = context();
  if (!c) return unavailable();
  auto text = engine::build_portable_export(*c->device, Clock::system().now_ms());
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

std::expected<ImportPreview, std::string> ServicePortablePort::portable_preview(
    std::string_view bytes, const std::vector<std::string>& categories, bool replace_selected) {
  auto c = context();
  if (!c) return unavailable();
  auto preview = engine::preview_portable_file(
      *c->device, bytes, categories_of(categories),
      replace_selected ? engine::ImportMode::replace_selected : engine::ImportMode::merge);
  if (!preview) return std::unexpected(preview.error().message);
  return std::move(*preview);
}

std::expected<ImportReceipt, std::string> ServicePortablePort::portable_apply(const Uuid& import_id,
                                                                              const ImportChoices& choices) {
  auto c = context();
  if (!c) return unavailable();
  auto source = engine::load_pending_import(*c->device, import_id);
  if (!source) return std::unexpected(source.error().message);
  if (*source && (*source)->cloud) return std::unexpected(std::string("not_previewed"));
  auto applied = engine::apply_pending_import(*c->device, import_id, choices_of(choices));
  if (!applied) return std::unexpected(applied.error().message);
  return std::move(applied->first);
}

std::expected<void, std::string> ServicePortablePort::portable_discard(const Uuid& import_id) {
  auto c = context();
  if (!c) return unavailable();
  return message_of(engine::discard_pending_import(*c->device, import_id));
}

std::expected<ImportReceipt, std::string> ServicePortablePort::portable_rollback(const Uuid& import_id,
                                                                                 const Uuid& snapshot_id,
                                                                                 std::uint64_t expected_revision) {
  auto c = context();
  if (!c) return unavailable();
  return receipt_reply(engine::rollback_import(*c->device, import_id, snapshot_id, expected_revision));
}

std::expected<void, std::string> ServicePortablePort::portable_theme(const std::string& id, const std::string& kind) {
  auto c = context();
  if (!c) return unavailable();
  return message_of(engine::set_portable_theme(*c->device, id, kind));
}

std::expected<void, std::string> ServicePortablePort::portable_dismiss_journal_notice() {
  auto c = context();
  if (!c) return unavailable();
  return message_of(engine::dismiss_journal_notice(*c->device));
}

std::expected<FirstSyncPreview, std::string> ServiceSyncPort::sync_preview(const AccountKey& account,
                                                                           api::account_sync::SyncRemote& remote,
                                                                           const std::vector<std::string>& categories,
                                                                           bool restore_and_sync) {
  auto c = context();
  if (!c) return unavailable();
  auto counts = engine::sync_preview(
      *c, account, remote, categories_of(categories),
      restore_and_sync ? engine::Disposition::restore_and_sync : engine::Disposition::restore_once);
  if (!counts) return sync_failure(counts);
  return std::move(*counts);
}

std::expected<ImportReceipt, std::string> ServiceSyncPort::sync_confirm(const AccountKey& account,
                                                                        api::account_sync::SyncRemote& remote,
                                                                        const std::function<bool()>& still_current,
                                                                        const Uuid& import_id,
                                                                        const ImportChoices& choices) {
  auto c = context();
  if (!c) return unavailable();
  auto receipt = engine::sync_confirm(*c, account, remote, still_current, import_id, choices_of(choices));
  if (!receipt) return sync_failure(receipt);
  return std::move(*receipt);
}

std::expected<void, std::string> ServiceSyncPort::sync_turn_off(const AccountKey& account,
                                                                api::account_sync::SyncRemote& remote,
                                                                const std::string& category) {
  auto c = context();
  if (!c) return unavailable();
  auto which = api::account_sync::category_from_name(category);
  if (!which) return std::unexpected(std::string("Unknown category."));
  auto done = engine::sync_turn_off(*c, account, remote, *which);
  if (!done) return sync_failure(done);
  return {};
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
