#include "shell/account/account_state.h"

#include <array>

#include "lib/json.h"

namespace quorin::desktop {

namespace {

constexpr std::array<std::string_view, 4> kStates{"guest", "signing_in", "signed_in", "reauth_required"};
constexpr std::array<std::string_view, 3> kAvailability{"unavailable", "not_configured", "ready"};
constexpr std::array<std::string_view, 3> kOutcomes{"success", "cancelled", "error"};
constexpr std::array<std::string_view, 8> kErrors{"not_configured",  "cancelled",         "timed_out",
                                                  "offline",         "provider_rejected", "invalid_response",
                                                  "reauth_required", "unavailable"};

void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.value(*v);
  else
    w.null();
}

}  // namespace

std::string_view name_of(SignInState s) { return kStates[static_cast<std::size_t>(s)]; }
std::string_view name_of(Availability a) { return kAvailability[static_cast<std::size_t>(a)]; }
std::string_view name_of(SignInError e) { return kErrors[static_cast<std::size_t>(e)]; }

std::string account_key_json(const AccountKey& a) {
  json::Writer w;
  w.begin_object().member("projectId", a.project_id).member("uid", a.uid).end_object();
  return w.take();
}

AccountSnapshot ServiceState::snapshot() const {
  return {state,
          availability,
          generation,
          session,
          attempt ? std::optional(attempt->ref.id) : std::nullopt,
          attempt && attempt->ref.expected.has_value()};
}

std::string snapshot_json(const AccountSnapshot& s) {
  json::Writer w;
  w.begin_object();
  w.member("state", name_of(s.state))
      .member("availability", name_of(s.availability))
      .member("generation", s.generation);
  if (s.session) {
    w.key("accountKey").raw(account_key_json(s.session->identity));
    w.key("display").begin_object();
    optional_text(w, "email", s.session->display.email);
    optional_text(w, "name", s.session->display.name);
    w.end_object();
  }
  if (s.attempt_id) w.member("attemptId", s.attempt_id->str());
  w.member("reauthenticating", s.reauthenticating);
  w.end_object();
  return w.take();
}

std::string_view event_type(const AccountChange& change) {
  struct Name {
    std::string_view operator()(const SignInStarted&) const { return "sign_in_started"; }
    std::string_view operator()(const SignInFinished&) const { return "sign_in_finished"; }
    std::string_view operator()(const SessionInvalidated&) const { return "session_invalidated"; }
    std::string_view operator()(const SessionRefreshed&) const { return "session_refreshed"; }
    std::string_view operator()(const AuthSnapshot&) const { return "auth_snapshot"; }
  };
  return std::visit(Name{}, change);
}

std::string account_event_json(const AccountEvent& event) {
  struct Members {
    json::Writer& w;
    void operator()(const SignInStarted& e) const {
      w.member("attemptId", e.attempt_id.str()).member("reauthenticate", e.reauthenticate);
    }
    void operator()(const SignInFinished& e) const {
      w.member("attemptId", e.attempt_id.str()).member("outcome", kOutcomes[static_cast<std::size_t>(e.outcome)]);
      if (e.error) w.member("error", name_of(*e.error));
    }
    void operator()(const SessionInvalidated& e) const {
      w.key("accountKey").raw(account_key_json(e.account));
      w.member("reason", e.reason == InvalidationReason::signed_out ? "signed_out" : "reauth_required");
    }
    void operator()(const SessionRefreshed& e) const { w.key("accountKey").raw(account_key_json(e.account)); }
    void operator()(const AuthSnapshot& e) const { w.key("snapshot").raw(snapshot_json(e.snapshot)); }
  };
  json::Writer w;
  w.begin_object().member("version", 1).member("sequence", event.sequence).member("generation", event.generation);
  w.member("type", event_type(event.change));
  std::visit(Members{w}, event.change);
  return w.end_object().take();
}

void ServiceState::add_event(AccountChange change, AccountEvents& out) {
  ++sequence;
  out.push_back({sequence, generation, std::move(change)});
}

void ServiceState::add_snapshot_event(AccountEvents& out) { add_event(AuthSnapshot{snapshot()}, out); }

Result<AttemptRef, SignInError> ServiceState::begin_attempt(const Uuid& id, bool reauthenticate, AccountEvents& out) {
  if (availability == Availability::unavailable) return std::unexpected(SignInError::unavailable);
  if (availability == Availability::not_configured) return std::unexpected(SignInError::not_configured);
  if (attempt) return std::unexpected(SignInError::unavailable);
  if (reauthenticate) {
    if (!session || (state != SignInState::signed_in && state != SignInState::reauth_required))
      return std::unexpected(SignInError::unavailable);
  } else if (state != SignInState::guest) {
    return std::unexpected(SignInError::unavailable);
  }
  AttemptRef ref{reauthenticate ? std::optional(session->identity) : std::nullopt, id, generation};
  attempt = SignInAttempt{ref, state};
  state = SignInState::signing_in;
  add_event(SignInStarted{id, reauthenticate}, out);
  add_snapshot_event(out);
  return ref;
}

void ServiceState::finish_attempt_events(const Uuid& id, SignInOutcome outcome, std::optional<SignInError> error,
                                         AccountEvents& out) {
  add_event(SignInFinished{id, outcome, error}, out);
  add_snapshot_event(out);
}

bool ServiceState::attempt_current(const AttemptRef& ref) const {
  return generation == ref.generation && attempt && attempt->ref.generation == generation &&
         attempt->ref.id == ref.id && attempt->ref.expected == ref.expected;
}

void ServiceState::fail_attempt(const AttemptRef& ref, SignInError code, AccountEvents& out) {
  if (!attempt_current(ref)) return;
  state = attempt->previous;
  attempt.reset();
  if (code == SignInError::cancelled) {
    ++generation;
    finish_attempt_events(ref.id, SignInOutcome::cancelled, std::nullopt, out);
  } else {
    finish_attempt_events(ref.id, SignInOutcome::error, code, out);
  }
}

Result<void, SignInError> ServiceState::check_attempt_current(const AttemptRef& ref,
                                                              const AccountKey& signed_in) const {
  if (!attempt_current(ref)) return std::unexpected(SignInError::cancelled);
  if (ref.expected && *ref.expected != signed_in) return std::unexpected(SignInError::reauth_required);
  return {};
}

void ServiceState::finish_attempt_signed_in(const AccountSession& next, AccountEvents& out) {
  auto id = attempt->ref.id;
  attempt.reset();
  session = next;
  state = SignInState::signed_in;
  finish_attempt_events(id, SignInOutcome::success, std::nullopt, out);
}

bool ServiceState::cancel_attempt(const Uuid& id, AccountEvents& out) {
  if (!attempt || attempt->ref.id != id) return false;
  state = attempt->previous;
  attempt.reset();
  ++generation;
  finish_attempt_events(id, SignInOutcome::cancelled, std::nullopt, out);
  return true;
}

bool ServiceState::install_restored_session(const AccountSession& restored, AccountEvents& out) {
  if (state != SignInState::guest || attempt) return false;
  session = restored;
  state = SignInState::signed_in;
  add_snapshot_event(out);
  return true;
}

void ServiceState::clear_session(AccountEvents& out) {
  auto ended_attempt = std::move(attempt);
  auto ended_session = std::move(session);
  attempt.reset();
  session.reset();
  if (!ended_attempt && !ended_session) return;
  ++generation;
  state = SignInState::guest;
  if (ended_session) add_event(SessionInvalidated{ended_session->identity, InvalidationReason::signed_out}, out);
  if (ended_attempt) add_event(SignInFinished{ended_attempt->ref.id, SignInOutcome::cancelled, std::nullopt}, out);
  add_snapshot_event(out);
}

Result<std::pair<AccountKey, AttemptRef>, SignInError> ServiceState::switch_session(const Uuid& id,
                                                                                    AccountEvents& out) {
  if (availability == Availability::unavailable) return std::unexpected(SignInError::unavailable);
  if (availability == Availability::not_configured) return std::unexpected(SignInError::not_configured);
  if (!session || attempt) return std::unexpected(SignInError::unavailable);
  auto old = session->identity;
  clear_session(out);
  auto ref = TRY(begin_attempt(id, false, out));
  return std::pair{std::move(old), ref};
}

bool ServiceState::session_is(const AccountKey& account, std::uint64_t at_generation) const {
  bool live = state == SignInState::signed_in ||
              (state == SignInState::signing_in && attempt && attempt->previous == SignInState::signed_in);
  return live && generation == at_generation && session && session->identity == account;
}

void ServiceState::mark_reauth_required(const AccountKey& account, std::uint64_t at_generation, AccountEvents& out) {
  if (!session_is(account, at_generation)) return;
  generation = at_generation + 1;
  add_event(SessionInvalidated{account, InvalidationReason::reauth_required}, out);
  // A re-authentication running over this session ends here: its task carries the old generation,
  // so its own finish would be dropped and leave the state at signing_in for good.
  if (attempt) {
    auto id = attempt->ref.id;
    attempt.reset();
    state = SignInState::reauth_required;
    finish_attempt_events(id, SignInOutcome::error, SignInError::reauth_required, out);
    return;
  }
  state = SignInState::reauth_required;
  add_snapshot_event(out);
}

void ServiceState::session_refreshed_event(const AccountKey& account, std::uint64_t at_generation, AccountEvents& out) {
  if (!session_is(account, at_generation)) return;
  add_event(SessionRefreshed{account}, out);
}

}  // namespace quorin::desktop
