#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/portable_port.h"

namespace quorin::desktop::testing {

// Portable files whose context opens as `opening` says; every other request is "unavailable".
class FakePortable final : public PortablePort {
 public:
  std::expected<void, std::string> opening;  // what `open` answers
  std::expected<void, std::string> open() override { return opening; }
  std::expected<PortableStatus, std::string> portable_status(const std::optional<AccountKey>& account) override;
  std::expected<std::string, std::string> portable_export() override;
  std::expected<ImportPreview, std::string> portable_preview(std::string_view bytes,
                                                             const std::vector<std::string>& categories,
                                                             bool replace_selected) override;
  std::expected<ImportReceipt, std::string> portable_apply(const Uuid& import_id,
                                                           const ImportChoices& choices) override;
  std::expected<void, std::string> portable_discard(const Uuid& import_id) override;
  std::expected<ImportReceipt, std::string> portable_rollback(const Uuid& import_id, const Uuid& snapshot_id,
                                                              std::uint64_t expected_revision) override;
  std::expected<void, std::string> portable_theme(const std::string& id, const std::string& kind) override;
  std::expected<void, std::string> portable_dismiss_journal_notice() override;
};

}  // namespace quorin::desktop::testing
