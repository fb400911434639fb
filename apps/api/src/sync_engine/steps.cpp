#include "sync_engine/steps.h"

#include <mutex>
#include <utility>

namespace quorin::api::sync_engine {

StepOutcome run_account_step(SyncContext& context, const AccountKey& identity, SyncRemote& remote,
                             const std::function<bool()>& still_current, std::uint64_t now_ms) {
  std::lock_guard lock(context.account_lock);
  auto state = read_sync_state(context, identity);
  if (!state) return StepOutcome::local_error;
  if (state->signed_out || state->paused || state->joined.empty()) return StepOutcome::skipped;
  // A pass that drops a change marks it in last_error; such a pass is no success.
  auto before = std::exchange(state->last_error, std::nullopt);
  auto result = run_account_sync(remote, still_current, context, identity, *state);
  StepOutcome outcome = StepOutcome::skipped;
  if (result) {
    if (*result) {
      if (!state->last_error) state->last_success_ms = now_ms;
      outcome = StepOutcome::completed;
    } else if (!state->last_error) {
      state->last_error = before;
    }
  } else if (const auto* remote_error = std::get_if<RemoteError>(&result.error())) {
    state->last_error = *remote_error;
    outcome = StepOutcome::failed;
  } else if (std::holds_alternative<ApiError>(result.error())) {
    state->last_error = before;
    outcome = StepOutcome::local_error;
  } else {
    return StepOutcome::failed;  // a consent that moved under the pass: nothing is saved
  }
  if (!write_sync_state(context, identity, *state)) return StepOutcome::local_error;
  return outcome;
}

void mark_signed_out(SyncContext& context, const AccountKey& identity) {
  std::lock_guard lock(context.account_lock);
  auto state = read_sync_state(context, identity);
  if (!state || (state->joined.empty() && state->outbox.empty())) return;
  state->signed_out = true;
  state->joined.clear();
  (void)write_sync_state(context, identity, *state);
}

ApiResult<void> dismiss_notices(SyncContext& context, const AccountKey& identity) {
  std::lock_guard lock(context.account_lock);
  auto state = TRY(read_sync_state(context, identity));
  state.notices.clear();
  return write_sync_state(context, identity, state);
}

}  // namespace quorin::api::sync_engine
