#include "fake_portable.h"

namespace quorin::desktop::testing {

namespace {
std::unexpected<std::string> unavailable() { return std::unexpected(std::string("unavailable")); }
}  // namespace

std::expected<PortableStatus, std::string> FakePortable::portable_status(const std::optional<AccountKey>&) {
  return unavailable();
}
std::expected<std::string, std::string> FakePortable::portable_export() { return unavailable(); }
std::expected<ImportPreview, std::string> FakePortable::portable_preview(std::string_view,
                                                                         const std::vector<std::string>&, bool) {
  return unavailable();
}
std::expected<ImportReceipt, std::string> FakePortable::portable_apply(const Uuid&, const ImportChoices&) {
  return unavailable();
}
std::expected<void, std::string> FakePortable::portable_discard(const Uuid&) { return unavailable(); }
std::expected<ImportReceipt, std::string> FakePortable::portable_rollback(const Uuid&, const Uuid&, std::uint64_t) {
  return unavailable();
}
std::expected<void, std::string> FakePortable::portable_theme(const std::string&, const std::string&) {
  return unavailable();
}
std::expected<void, std::string> FakePortable::portable_dismiss_journal_notice() { return unavailable(); }

}  // namespace quorin::desktop::testing
