#include "writing/modes/processing/attempts.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quorin::api::modes {

namespace {

struct Outcome {
  ApiResult<std::string> result{std::unexpected(processing_stopped_error())};
  TextUsage usage;  // the call's own measurements: reply head, tokens, served_by
  std::uint64_t processing_ms{0};
};

// The calls of one run. A call runs on a thread of its own so that a late one can be left behind
// (its request stopped) without waiting for it; it only ever touches this shared state.
struct Race {
  std::mutex m;
  std::condition_variable_any cv;
  std::array<std::optional<Outcome>, 2> outcomes;  // under m
  std::array<std::stop_source, 2> stops;
};

struct Call {
  ProcessingContext context;
  ModelSelection selection;
  std::shared_ptr<const std::string> instructions;
  std::shared_ptr<const std::string> input;
  ReplyCheck check;
  bool fast{false};
};

void launch(const std::shared_ptr<Race>& race, std::size_t slot, Call call) {
  std::thread([race, slot, call = std::move(call), stop = race->stops[slot].get_token()] {
    Outcome outcome;
    const auto start = call.context.clock->monotonic();
    try {
      auto reply = call.context.engine->process_text_with_speed(call.selection, *call.instructions, *call.input,
                                                                call.fast, stop, &outcome.usage);
      outcome.result = reply ? call.check(*reply) : std::unexpected(reply.error());
    } catch (...) {
      outcome.result = std::unexpected(processing_stopped_error());
    }
    outcome.processing_ms = elapsed_ms(*call.context.clock, start);
    std::lock_guard held(race->m);
    race->outcomes[slot] = std::move(outcome);
    race->cv.notify_all();
  }).detach();
}

void begin_model_attempt(DiagnosticsCell& run, const ModelSelection& selection, const std::string& role,
                         std::uint64_t started_after_ms) {
  std::lock_guard held(run.lock);
  auto& d = run.diagnostics;
  if (role == "fallback") d.fallback_attempted = true;
  d.model_attempts.push_back({selection, role, "pending", 0, started_after_ms, std::nullopt, std::nullopt});
}

void finish_model_attempt(DiagnosticsCell& run, const std::string& role, const Outcome& outcome) {
  std::lock_guard held(run.lock);
  auto& d = run.diagnostics;
  auto it = std::ranges::find(d.model_attempts, role, &ModelAttempt::role);
  if (it == d.model_attempts.end()) return;
  it->state = outcome.result ? "succeeded" : "failed";
  it->elapsed_ms = outcome.processing_ms;
  it->error = outcome.result ? std::nullopt : std::optional(outcome.result.error().code);
  it->served_by = outcome.usage.served_by;
}

void settle_model_attempts(DiagnosticsCell& run, const Outcome& outcome, const std::string& role,
                           const ModelSelection& selection, std::uint64_t elapsed_ms) {
  std::lock_guard held(run.lock);
  auto& d = run.diagnostics;
  d.first_response_ms = outcome.usage.first_response_ms;
  d.response_complete_ms = outcome.usage.response_complete_ms;
  d.input_tokens = outcome.usage.input_tokens;
  d.output_tokens = outcome.usage.output_tokens;
  d.thought_tokens = outcome.usage.thought_tokens;
  d.served_by = outcome.usage.served_by;
  d.fallback_used = role == "fallback" && outcome.result.has_value();
  d.selected_model = outcome.result ? std::optional(selection) : std::nullopt;
  for (auto& a : d.model_attempts) {
    if (a.state != "pending") continue;
    a.state = "abandoned";
    a.elapsed_ms = elapsed_ms > a.started_after_ms ? elapsed_ms - a.started_after_ms : 0;
  }
}

}  // namespace

std::uint64_t elapsed_ms(const Clock& clock, std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start).count();
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

ApiError processing_stopped_error() {
  return ApiError::transient(ErrorCode::provider_failed,
                             "Text processing stopped unexpectedly. Original text is retained.");
}

ApiResult<std::string> run_model_attempts(const ProcessingContext& context, DiagnosticsCell& run,
                                          std::string instructions, std::string input, ReplyCheck check,
                                          const ModeProfile& profile, const ModelSelection& first,
                                          std::stop_token stop) {
  const auto start = context.clock->monotonic();
  auto race = std::make_shared<Race>();
  auto shared_instructions = std::make_shared<const std::string>(std::move(instructions));
  auto shared_input = std::make_shared<const std::string>(std::move(input));
  const std::array<std::string, 2> roles{profile.text_model ? "primary" : "fallback", "fallback"};
  const std::array<ModelSelection, 2> selections{first, profile.fallback_model.value_or(first)};
  auto start_call = [&](std::size_t slot) {
    begin_model_attempt(run, selections[slot], roles[slot], elapsed_ms(*context.clock, start));
    launch(race, slot, {context, selections[slot], shared_instructions, shared_input, check, profile.fast_processing});
  };
  // Takes the call's outcome up and, when it ends the run, publishes it as the run's.
  auto take = [&](std::unique_lock<std::mutex>& lock, std::size_t slot, bool final) {
    Outcome outcome = std::move(*race->outcomes[slot]);
    lock.unlock();
    finish_model_attempt(run, roles[slot], outcome);
    if (final) settle_model_attempts(run, outcome, roles[slot], selections[slot], elapsed_ms(*context.clock, start));
    lock.lock();
    return outcome;
  };
  auto done = [&](std::size_t slot) { return race->outcomes[slot].has_value(); };
  auto abandon = [&]() -> ApiResult<std::string> {
    for (auto& s : race->stops) s.request_stop();
    return std::unexpected(processing_stopped_error());
  };
  // Waits for one call alone and ends the run with it.
  auto finish_with = [&](std::unique_lock<std::mutex>& lock, std::size_t slot) -> ApiResult<std::string> {
    race->cv.wait(lock, stop, [&] { return done(slot); });
    if (!done(slot)) return abandon();
    return take(lock, slot, true).result;
  };

  start_call(0);
  std::unique_lock lock(race->m);
  if (!profile.text_model || !profile.fallback_model) return finish_with(lock, 0);

  const auto delay =
      profile.fallback_after_ms ? std::chrono::milliseconds(*profile.fallback_after_ms) : kDefaultFallbackDelay;
  context.timer->wait(lock, race->cv, stop, delay, [&] { return done(0); });
  if (stop.stop_requested()) return abandon();
  if (done(0)) {
    auto primary = take(lock, 0, false);
    if (primary.result) {
      lock.unlock();
      settle_model_attempts(run, primary, roles[0], selections[0], elapsed_ms(*context.clock, start));
      return primary.result;
    }
    lock.unlock();
    start_call(1);
    lock.lock();
    return finish_with(lock, 1);
  }
  // The primary is slow: the fallback joins it and the first usable reply wins.
  lock.unlock();
  start_call(1);
  lock.lock();
  race->cv.wait(lock, stop, [&] { return done(0) || done(1); });
  if (!done(0) && !done(1)) return abandon();
  const std::size_t first_done = done(0) ? 0 : 1;
  const std::size_t other = 1 - first_done;
  auto outcome = take(lock, first_done, false);
  if (outcome.result) {
    race->stops[other].request_stop();
    lock.unlock();
    settle_model_attempts(run, outcome, roles[first_done], selections[first_done], elapsed_ms(*context.clock, start));
    return outcome.result;
  }
  return finish_with(lock, other);
}

}  // namespace quorin::api::modes
