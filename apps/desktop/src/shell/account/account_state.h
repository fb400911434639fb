#pragma once
// The account's sign-in state: who is signed in, the running sign-in attempt, and the two
// counters every change is stamped with. Each operation here runs with the state's lock held by
// its caller and returns the numbered events it created, which the caller then publishes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.h"
#include "lib/uuid.h"
#include "shell/core/account_key.h"

namespace quorin::desktop {

enum class SignInState { guest, signing_in, signed_in, reauth_required };
enum class Availability { unavailable, not_configured, ready };
enum class SignInOutcome { success, cancelled, error };
enum class SignInError {
  not_configured,
  cancelled,
  timed_out,
  offline,
  provider_rejected,
  invalid_response,
  reauth_required,
  unavailable,
};

std::string_view name_of(SignInState s);
std::string_view name_of(Availability a);
std::string_view name_of(SignInError e);

struct AccountDisplay {
  std::optional<std::string> email;
  std::optional<std::string> name;
};

struct AccountSession {
  AccountKey identity;
  AccountDisplay display;
};

// The attempt as its task knows it.
struct AttemptRef {
  std::optional<AccountKey> expected;  // present for a re-authentication
  Uuid id;
  std::uint64_t generation{0};
};

struct SignInAttempt {
  AttemptRef ref;
  SignInState previous{SignInState::guest};
};

// The account's state at one moment, as the main window's snapshot shows it.
struct AccountSnapshot {
  SignInState state{SignInState::guest};
  Availability availability{Availability::not_configured};
  std::uint64_t generation{0};
  std::optional<AccountSession> session;
  std::optional<Uuid> attempt_id;
  bool reauthenticating{false};
};
std::string snapshot_json(const AccountSnapshot& snapshot);

// What changed: "sign_in_started", "sign_in_finished", "session_invalidated",
// "session_refreshed" or "auth_snapshot".
struct SignInStarted {
  Uuid attempt_id;
  bool reauthenticate{false};
};
struct SignInFinished {
  Uuid attempt_id;
  SignInOutcome outcome{SignInOutcome::success};
  std::optional<SignInError> error;
};
enum class InvalidationReason { signed_out, reauth_required };
struct SessionInvalidated {
  AccountKey account;
  InvalidationReason reason{InvalidationReason::signed_out};
};
struct SessionRefreshed {
  AccountKey account;
};
struct AuthSnapshot {
  AccountSnapshot snapshot;
};
using AccountChange = std::variant<SignInStarted, SignInFinished, SessionInvalidated, SessionRefreshed, AuthSnapshot>;

// One numbered change, as the main window and in-process subscribers receive it.
struct AccountEvent {
  std::uint64_t sequence{0};
  std::uint64_t generation{0};
  AccountChange change;
};
using AccountEvents = std::vector<AccountEvent>;
std::string_view event_type(const AccountChange& change);
// The event as the main window gets it, members in their fixed order.
std::string account_event_json(const AccountEvent& event);

struct ServiceState {
  std::optional<AccountSession> session;
  std::optional<SignInAttempt> attempt;
  std::uint64_t generation{1};
  std::uint64_t sequence{0};
  Availability availability{Availability::not_configured};
  SignInState state{SignInState::guest};

  AccountSnapshot snapshot() const;
  std::string snapshot_json() const { return desktop::snapshot_json(snapshot()); }

  // Records a new attempt (state signing_in) and creates sign_in_started and auth_snapshot.
  Result<AttemptRef, SignInError> begin_attempt(const Uuid& id, bool reauthenticate, AccountEvents& out);
  void finish_attempt_events(const Uuid& id, SignInOutcome outcome, std::optional<SignInError> error,
                             AccountEvents& out);
  // Ends the attempt its task knows with `code`; nothing when it is no longer the current one.
  void fail_attempt(const AttemptRef& ref, SignInError code, AccountEvents& out);
  bool attempt_current(const AttemptRef& ref) const;
  // cancelled when not current; reauth_required when a re-authentication signed in someone else.
  Result<void, SignInError> check_attempt_current(const AttemptRef& ref, const AccountKey& signed_in) const;
  // The successful end of the current attempt: the new session, signed in.
  void finish_attempt_signed_in(const AccountSession& session, AccountEvents& out);
  // Removes the attempt with this id (generation + 1, previous state back); false when none.
  bool cancel_attempt(const Uuid& id, AccountEvents& out);
  bool install_restored_session(const AccountSession& session, AccountEvents& out);
  void clear_session(AccountEvents& out);
  // Ends the session and begins a plain sign-in in one step; the identity that was signed out.
  Result<std::pair<AccountKey, AttemptRef>, SignInError> switch_session(const Uuid& id, AccountEvents& out);

  // The session a token refresh or a clean-up job was started for is still the live one.
  bool session_is(const AccountKey& account, std::uint64_t at_generation) const;
  // A refused refresh: reauth_required (or, under a re-authentication, its previous state).
  void mark_reauth_required(const AccountKey& account, std::uint64_t at_generation, AccountEvents& out);
  void session_refreshed_event(const AccountKey& account, std::uint64_t at_generation, AccountEvents& out);

  // The change numbered, at the current generation.
  void add_event(AccountChange change, AccountEvents& out);
  void add_snapshot_event(AccountEvents& out);
};

// {"projectId": ..., "uid": ...}
std::string account_key_json(const AccountKey& a);

}  // namespace quorin::desktop
