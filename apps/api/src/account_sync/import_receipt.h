#pragma once
// What an applied import leaves (the receipt the device stores, with each setting's outcome and the
// theme record) and a confirmation's answer, applied or why not. Written in declaration order.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "account_sync/import_preview.h"
#include "account_sync/values.h"
#include "lib/json.h"
#include "lib/result.h"
#include "lib/uuid.h"

namespace quorin::api::account_sync {

struct Theme {
  std::string id;
  std::string kind;
  bool operator==(const Theme&) const = default;

  // An object (unknown members skipped) or the pair [id, kind].
  static Result<Theme, std::string> from_json(const json::Value& v);
  void write(json::Writer& w) const;
};

enum class Reason : std::uint8_t {
  unsupported,
  missing_key,
  model_not_installed,
  unknown_model,
  incompatible_language,
  reasoning_not_supported,
  no_matching_mode,
};
inline constexpr std::array<std::string_view, 7> kReasonNames = {"unsupported",           "missing_key",
                                                                 "model_not_installed",   "unknown_model",
                                                                 "incompatible_language", "reasoning_not_supported",
                                                                 "no_matching_mode"};
std::string_view reason_name(Reason r);

struct Outcome {
  enum class Kind : std::uint8_t { applied, unchanged, preserved, partial };
  Kind kind{Kind::applied};
  Reason reason{Reason::unsupported};  // preserved and partial only
  bool operator==(const Outcome&) const = default;
};
using Outcomes = std::map<SettingKey, Outcome>;
inline constexpr std::array<std::string_view, 4> kOutcomeNames = {"applied", "unchanged", "preserved", "partial"};
json::Value outcome_json(const Outcome& outcome);

// An applied receipt (the only kind the image stores).
struct AppliedReceipt {
  Uuid import_id;
  std::uint64_t local_revision{0};
  Uuid rollback_snapshot_id;
  Outcomes outcomes;
  std::optional<Theme> theme;
  bool operator==(const AppliedReceipt&) const = default;

  // Unknown members skipped; "outcomes" may be absent.
  static Result<AppliedReceipt, std::string> from_json(const json::Value& v);
  void write(json::Writer& w) const;
};
json::Value applied_receipt_json(const AppliedReceipt& receipt);

// A confirmation's answer: applied (and stored), or why nothing was applied.
struct ImportReceipt {
  Uuid import_id;
  std::optional<AppliedReceipt> applied;
  NotAppliedReason reason{NotAppliedReason::stale_preview};  // when not applied
};
json::Value import_receipt_json(const ImportReceipt& receipt);

}  // namespace quorin::api::account_sync
