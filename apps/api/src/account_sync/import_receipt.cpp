#include "account_sync/import_receipt.h"

namespace quorin::api::account_sync {
namespace {

void write_outcome(json::Writer& w, const Outcome& o) {
  w.begin_object().member("outcome", kOutcomeNames[static_cast<std::size_t>(o.kind)]);
  if (o.kind == Outcome::Kind::preserved || o.kind == Outcome::Kind::partial) w.member("reason", reason_name(o.reason));
  w.end_object();
}

}  // namespace

std::string_view reason_name(Reason r) { return kReasonNames[static_cast<std::size_t>(r)]; }

void write_theme(json::Writer& w, const std::optional<Theme>& t) {
  if (!t) {
    w.null();
    return;
  }
  w.begin_object().member("id", t->id).member("kind", t->kind).end_object();
}

void write_applied_receipt(json::Writer& w, const AppliedReceipt& a) {
  w.begin_object().member("state", "applied").member("import_id", a.import_id.str());
  w.member("local_revision", a.local_revision).member("rollback_snapshot_id", a.rollback_snapshot_id.str());
  w.key("outcomes").begin_object();
  for (const auto& [key, o] : a.outcomes) {
    w.key(account_sync::setting_key_name(key));
    write_outcome(w, o);
  }
  w.end_object().key("theme");
  write_theme(w, a.theme);
  w.end_object();
}

json::Value outcome_json(const Outcome& outcome) {
  json::Writer w;
  write_outcome(w, outcome);
  return json::Value::parse(w.str());
}

json::Value applied_receipt_json(const AppliedReceipt& receipt) {
  json::Writer w;
  write_applied_receipt(w, receipt);
  return json::Value::parse(w.str());
}

json::Value import_receipt_json(const ImportReceipt& receipt) {
  if (receipt.applied) return applied_receipt_json(*receipt.applied);
  return not_applied_json(receipt.import_id, receipt.reason);
}

}  // namespace quorin::api::account_sync
