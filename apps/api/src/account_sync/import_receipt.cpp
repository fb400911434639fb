#include "account_sync/import_receipt.h"

#include "account_sync/history_records.h"

namespace quorin::api::account_sync {
namespace {

using record_codecs::BySettingKey;
using record_codecs::UuidCodec;

constexpr auto kThemeForm = json::form<Theme>("theme", {.lenient = true, .allow_array = true},
                                              json::field<&Theme::id>("id"), json::field<&Theme::kind>("kind"));

bool takes_reason(Outcome::Kind kind) { return kind == Outcome::Kind::preserved || kind == Outcome::Kind::partial; }

using ReasonCodec = json::NameCodec<Reason, kReasonNames>;

// A reason belongs to a preserved or partial outcome only.
void read_reason(json::ObjectReader& r, std::string_view key, Outcome& out) {
  const json::Value* reason = r.optional_any(key);
  if (!r.ok()) return;
  if (takes_reason(out.kind) != (reason != nullptr)) return r.fail("an outcome's reason does not fit it");
  if (reason) out.reason = ReasonCodec::read(r, key);
}
void write_reason(json::Writer& w, std::string_view key, const Outcome& in) {
  if (takes_reason(in.kind)) ReasonCodec::write(w, key, in.reason);
}

constexpr auto kOutcomeForm = json::form<Outcome>(
    "outcome", {.lenient = true}, json::field<&Outcome::kind, json::NameCodec<Outcome::Kind, kOutcomeNames>>("outcome"),
    json::Field<Outcome>{"reason", read_reason, write_reason});

// "state" says which receipt it is.
template <const std::string_view& state, class R>
constexpr json::Field<R> state_field() {
  return {"state",
          [](json::ObjectReader& r, std::string_view key, R&) {
            if (r.string(key) != state && r.ok()) r.fail("a receipt of another state");
          },
          [](json::Writer& w, std::string_view key, const R&) { w.member(key, state); }};
}
constexpr std::string_view kApplied = "applied";
constexpr std::string_view kNotApplied = "not_applied";

using Ar = AppliedReceipt;
constexpr auto kAppliedReceiptForm = json::form<Ar>(
    "receipt", {.lenient = true}, state_field<kApplied, Ar>(), json::field<&Ar::import_id, UuidCodec>("import_id"),
    json::field<&Ar::local_revision>("local_revision"),
    json::field<&Ar::rollback_snapshot_id, UuidCodec>("rollback_snapshot_id"),
    json::field<&Ar::outcomes, json::Defaulted<BySettingKey<json::FormItem<kOutcomeForm>>, false>>("outcomes"),
    json::field<&Ar::theme, json::Nullable<json::Codec<Theme>>>("theme"));

constexpr auto kNotAppliedForm = json::form<ImportReceipt>(
    "receipt", {.lenient = true}, state_field<kNotApplied, ImportReceipt>(),
    json::field<&ImportReceipt::import_id, UuidCodec>("import_id"),
    json::field<&ImportReceipt::reason, json::NameCodec<NotAppliedReason, kNotAppliedNames>>("reason"));

}  // namespace

std::string_view reason_name(Reason r) { return kReasonNames[static_cast<std::size_t>(r)]; }

Result<Theme, std::string> Theme::from_json(const json::Value& v) { return kThemeForm.read(v); }

void Theme::write(json::Writer& w) const { kThemeForm.write(w, *this); }

Result<AppliedReceipt, std::string> AppliedReceipt::from_json(const json::Value& v) {
  return kAppliedReceiptForm.read(v);
}

void AppliedReceipt::write(json::Writer& w) const { kAppliedReceiptForm.write(w, *this); }

json::Value outcome_json(const Outcome& outcome) { return json::Value::parse(kOutcomeForm.text(outcome)); }

json::Value applied_receipt_json(const AppliedReceipt& receipt) {
  return json::Value::parse(kAppliedReceiptForm.text(receipt));
}

json::Value import_receipt_json(const ImportReceipt& receipt) {
  if (receipt.applied) return applied_receipt_json(*receipt.applied);
  return json::Value::parse(kNotAppliedForm.text(receipt));
}

}  // namespace quorin::api::account_sync
