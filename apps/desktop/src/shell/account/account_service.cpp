#include "shell/account/account_service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lib/crypto.h"
#include "lib/log.h"

namespace quorin::desktop {

namespace {

constexpr std::size_t kChannelCapacity = 64;
constexpr std::size_t kMaxEmail = 320;
constexpr std::size_t kMaxName = 256;
constexpr std::uint64_t kReuseMargin = 300;

}  // namespace

AccountSubscription::Next AccountSubscription::next(std::stop_token stop) {
  std::unique_lock lock(m_);
  cv_.wait(lock, stop, [this] { return !queue_.empty(); });
  Next n;
  n.missed = std::exchange(missed_, 0);
  if (queue_.empty()) return n;
  n.event = std::move(queue_.front());
  queue_.pop_front();
  return n;
}

Result<std::unique_ptr<AccountService>, std::string> AccountService::create(AccountServiceOptions options) {
  std::unique_ptr<AccountService> service(new AccountService(std::move(options)));
  if (service->config_.client) {
    auto client = IdentityClient::create();
    if (!client) return std::unexpected(std::string("static client configuration"));
    service->identity_ = std::move(*client);
    service->state_.availability = Availability::ready;
  } else {
    service->state_.availability = Availability::not_configured;
  }
  api::HttpClientOptions cleanup;
  cleanup.request_timeout = std::chrono::seconds(30);
  auto http = api::HttpClient::create(cleanup);
  if (!http) return std::unexpected(std::string("static client configuration"));
  service->cleanup_http_ = std::move(*http);
  return service;
}

AccountService::AccountService(AccountServiceOptions options)
    : config_(std::move(options.config)),
      vault_(options.data_root / "State" / "account", std::move(options.sealer)),
      sink_(std::move(options.sink)),
      open_browser_(std::move(options.open_browser)) {
  accounts_folder_ = options.data_root / "Accounts";
  task_sink_ = std::move(options.task_sink);
  documents_ = std::move(options.documents);
}

AccountService::~AccountService() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(tasks_m_);
    stopping_ = true;
    tasks = std::move(tasks_);
  }
  for (auto& t : tasks) t.request_stop();
  tasks.clear();  // joins
}

void AccountService::spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(tasks_m_);
  if (stopping_) return;
  tasks_.emplace_back(std::move(task));
}

void AccountService::publish(const AccountEvents& events) {
  for (const auto& e : events) {
    if (sink_) sink_(e);
    std::lock_guard lock(subscribers_m_);
    std::erase_if(subscribers_, [](const auto& w) { return w.expired(); });
    for (auto& weak : subscribers_) {
      auto s = weak.lock();
      {
        std::lock_guard q(s->m_);
        s->queue_.push_back(e);
        if (s->queue_.size() > kChannelCapacity) {
          s->queue_.pop_front();
          ++s->missed_;
        }
      }
      s->cv_.notify_all();
    }
  }
}

std::string AccountService::snapshot_json() {
  std::lock_guard lock(state_m_);
  return state_.snapshot_json();
}

std::pair<std::string, std::shared_ptr<AccountSubscription>> AccountService::session_for_sync() {
  std::lock_guard lock(state_m_);
  auto subscription = std::make_shared<AccountSubscription>();
  {
    std::lock_guard s(subscribers_m_);
    subscribers_.push_back(subscription);
  }
  return {state_.snapshot_json(), subscription};
}

void AccountService::register_listener(std::shared_ptr<AccountListener> listener) {
  std::lock_guard lock(listeners_m_);
  listeners_.push_back(std::move(listener));
}

std::vector<std::shared_ptr<AccountListener>> AccountService::listeners() {
  std::lock_guard lock(listeners_m_);
  return listeners_;
}

void AccountService::notify_account_changed(const AccountKey& account) {
  for (auto& l : listeners()) l->account_changed(account);
}

void AccountService::cancel_attempt_task() {
  std::lock_guard lock(attempt_m_);
  if (attempt_slot_) attempt_slot_->second.request_stop();
}

// ---- sign-in ----

Result<void, SignInError> AccountService::start_sign_in(const Uuid& attempt_id, bool reauthenticate) {
  std::lock_guard lock(state_m_);
  if (!config_.client) return std::unexpected(SignInError::not_configured);
  AccountEvents events;
  auto ref = TRY(state_.begin_attempt(attempt_id, reauthenticate, events));
  launch_attempt(ref, events);
  return {};
}

void AccountService::launch_attempt(const AttemptRef& ref, const AccountEvents& events) {
  std::stop_source source;
  {
    std::lock_guard slot(attempt_m_);
    attempt_slot_.emplace(ref.id, source);
  }
  publish(events);
  spawn([this, ref, token = source.get_token()](std::stop_token service_stop) {
    // Either the attempt's cancellation or the service's end stops the attempt.
    std::stop_source both;
    std::stop_callback a(token, [&] { both.request_stop(); });
    std::stop_callback b(service_stop, [&] { both.request_stop(); });
    run_attempt(ref, both.get_token());
  });
}

void AccountService::run_attempt(const AttemptRef& ref, std::stop_token stop) {
  auto result = [&]() -> Result<SignedIn, SignInError> {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io);
    boost::system::error_code ec;
    asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    listener.open(at.protocol(), ec);
    if (!ec) listener.bind(at, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(SignInError::unavailable);
    auto port = listener.local_endpoint(ec).port();
    if (ec) return std::unexpected(SignInError::unavailable);
    auto pending = authorization_url(config_.endpoints.authorization, config_.client->client_id, port);
    if (stop.stop_requested()) return std::unexpected(SignInError::cancelled);
    if (!open_browser_ || !open_browser_(pending.url)) return std::unexpected(SignInError::unavailable);
    auto code = TRY(wait_for_redirect(io, listener, pending, stop));
    auto signed_in = exchange_authorization_code(pending, code, stop);
    wipe_secret(code);
    if (stop.stop_requested()) return std::unexpected(SignInError::cancelled);
    return signed_in;
  }();
  finish_sign_in(ref, std::move(result));
}

Result<AccountService::SignedIn, SignInError> AccountService::exchange_authorization_code(PendingAuthorization& pending,
                                                                                          const std::string& code,
                                                                                          std::stop_token stop) {
  const auto& client = *config_.client;
  if (!pending.code_received || pending.exchange_started || std::chrono::steady_clock::now() >= pending.deadline)
    return std::unexpected(SignInError::timed_out);
  pending.exchange_started = true;
  FormBody form{{{"client_id", client.client_id},
                 {"code", code},
                 {"code_verifier", pending.code_verifier},
                 {"redirect_uri", pending.redirect_uri},
                 {"grant_type", "authorization_code"}}};
  if (client.client_secret) form.pairs.emplace_back("client_secret", *client.client_secret);
  auto reply = TRY(identity_->post(config_.endpoints.token + "/token", form, stop));
  auto google_token = bounded_clean_string(reply.value("id_token", json::Value()), 32768);
  if (!google_token) return std::unexpected(SignInError::invalid_response);
  TRY(check_google_id_token(*google_token, client.client_id, pending.nonce, now_secs()));
  std::string post_body = form_encode({{"id_token", *google_token}, {"providerId", std::string(kGoogleProvider)}});
  wipe_secret(*google_token);
  json::Writer w;
  w.begin_object().member("postBody", post_body).member("requestUri", pending.redirect_uri);
  w.member("returnIdpCredential", false).member("returnSecureToken", true).end_object();
  wipe_secret(post_body);
  JsonBody body{w.take()};
  auto signed_in = identity_->post(
      config_.endpoints.identity_toolkit + "/v1/accounts:signInWithIdp?" + form_encode({{"key", client.api_key}}), body,
      stop);
  wipe_secret(body.text);
  if (!signed_in) return std::unexpected(signed_in.error());
  const auto& r = *signed_in;
  if (r.value("needConfirmation", json::Value()) == json::Value(true))
    return std::unexpected(SignInError::provider_rejected);
  if (auto m = r.find("mfaPendingCredential"); m != r.end() && !m->is_null())
    return std::unexpected(SignInError::provider_rejected);
  auto provider = r.find("providerId");
  if (provider == r.end() || !provider->is_string() || provider->get_ref<const std::string&>() != kGoogleProvider)
    return std::unexpected(SignInError::invalid_response);
  auto tokens =
      TRY(verify_session_tokens(client, r.value("idToken", json::Value()), r.value("refreshToken", json::Value()),
                                r.value("localId", json::Value()), std::nullopt, now_secs()));
  AccountDisplay display{bounded_clean_string(r.value("email", json::Value()), kMaxEmail),
                         bounded_clean_string(r.value("displayName", json::Value()), kMaxName)};
  AccountKey identity{client.project_id, tokens.uid};
  return SignedIn{std::move(identity), std::move(tokens), std::move(display)};
}

void AccountService::finish_sign_in(const AttemptRef& ref, Result<SignedIn, SignInError> result) {
  AccountEvents events;
  bool succeeded = false;
  {
    std::lock_guard lock(state_m_);
    {
      std::lock_guard slot(attempt_m_);
      if (attempt_slot_ && attempt_slot_->first == ref.id) attempt_slot_.reset();
    }
    if (!state_.attempt_current(ref)) return;
    if (!result) {
      state_.fail_attempt(ref, result.error(), events);
    } else if (auto current = state_.check_attempt_current(ref, result->identity); !current) {
      state_.fail_attempt(ref, current.error(), events);
    } else {
      auto& s = *result;
      StoredSession stored{s.identity.project_id, s.identity.uid, s.tokens.refresh_token, s.display.email,
                           s.display.name};
      if (auto saved = vault_.save(stored); !saved) {
        log::warn("account: the session could not be saved: {}", saved.error());
        state_.fail_attempt(ref, SignInError::unavailable, events);
      } else {
        {
          std::lock_guard c(credentials_m_);
          credentials_ = SessionCredentials{s.identity,        s.tokens.refresh_token, s.display,
                                            s.tokens.id_token, s.tokens.expires_at,    s.tokens.auth_time};
        }
        state_.finish_attempt_signed_in({s.identity, s.display}, events);
        succeeded = true;
      }
      wipe_secret(stored.refresh_token);
    }
    publish(events);
  }
  resume_waiting_job(ref.id, succeeded);
}

void AccountService::cancel_sign_in(const Uuid& attempt_id) {
  std::lock_guard lock(state_m_);
  {
    std::lock_guard slot(attempt_m_);
    if (attempt_slot_ && attempt_slot_->first == attempt_id) attempt_slot_->second.request_stop();
  }
  AccountEvents events;
  if (state_.cancel_attempt(attempt_id, events)) publish(events);
  // A clean-up job waiting for this attempt ends with it; it would otherwise block every action.
  resume_waiting_job(attempt_id, false);
}

// ---- tokens ----

std::optional<SignedInAccount> AccountService::signed_in_account() {
  std::lock_guard lock(state_m_);
  if (state_.state != SignInState::signed_in || !state_.session) return std::nullopt;
  return SignedInAccount{state_.session->identity, state_.generation};
}

Result<std::string, SignInError> AccountService::refresh_id_token(const AccountKey& account, std::uint64_t generation,
                                                                  bool force) {
  if (!config_.client) return std::unexpected(SignInError::not_configured);
  std::lock_guard gate(refresh_gate_);
  SessionCredentials copy;
  {
    std::lock_guard lock(state_m_);
    if (!state_.session_is(account, generation)) return std::unexpected(SignInError::unavailable);
    std::lock_guard c(credentials_m_);
    if (!credentials_ || credentials_->identity != account) return std::unexpected(SignInError::reauth_required);
    copy = *credentials_;
  }
  if (!force && copy.id_token && copy.expires_at > now_secs() + kReuseMargin) return *copy.id_token;
  const auto& client = *config_.client;
  FormBody form{{{"grant_type", "refresh_token"}, {"refresh_token", copy.refresh_token}}};
  auto reply =
      identity_->post(config_.endpoints.secure_token + "/v1/token?" + form_encode({{"key", client.api_key}}), form, {});
  wipe_secret(form.pairs[1].second);
  Result<VerifiedTokens, SignInError> tokens = std::unexpected(SignInError::invalid_response);
  if (!reply)
    tokens = std::unexpected(reply.error());
  else
    tokens = verify_session_tokens(client, reply->value("id_token", json::Value()),
                                   reply->value("refresh_token", json::Value()), reply->value("user_id", json::Value()),
                                   account.uid, now_secs());
  std::lock_guard lock(state_m_);
  if (!state_.session_is(account, generation)) return std::unexpected(SignInError::unavailable);
  if (!tokens) {
    if (tokens.error() == SignInError::reauth_required) {
      {
        std::lock_guard c(credentials_m_);
        if (credentials_) credentials_->id_token.reset();
      }
      notify_account_changed(account);
      // A re-authentication running over this session ends with the refusal, and so does a
      // clean-up job that waited for it.
      cancel_attempt_task();
      auto ended = state_.attempt ? std::optional(state_.attempt->ref.id) : std::nullopt;
      AccountEvents events;
      state_.mark_reauth_required(account, generation, events);
      publish(events);
      if (ended && !state_.attempt) resume_waiting_job(*ended, false);
    }
    return std::unexpected(tokens.error());
  }
  if (tokens->refresh_token != copy.refresh_token) {
    StoredSession stored{account.project_id, account.uid, tokens->refresh_token, copy.display.email, copy.display.name};
    auto saved = vault_.save(stored);
    wipe_secret(stored.refresh_token);
    if (!saved) return std::unexpected(SignInError::unavailable);
  }
  {
    std::lock_guard c(credentials_m_);
    credentials_ =
        SessionCredentials{account,          tokens->refresh_token, copy.display,
                           tokens->id_token, tokens->expires_at,    std::max(copy.auth_time, tokens->auth_time)};
  }
  AccountEvents events;
  state_.session_refreshed_event(account, generation, events);
  publish(events);
  wipe_secret(copy.refresh_token);
  return tokens->id_token;
}

void AccountService::start_restore() {
  spawn([this](std::stop_token) { restore_saved_session(); });
}

void AccountService::restore_saved_session() {
  AccountEvents events;
  if (!config_.client) {
    std::lock_guard lock(state_m_);
    state_.add_snapshot_event(events);
    publish(events);
    return;
  }
  auto loaded = vault_.load();
  std::optional<std::pair<AccountKey, std::uint64_t>> installed;
  {
    std::lock_guard lock(state_m_);
    auto* saved = std::get_if<StoredSession>(&loaded);
    if (std::holds_alternative<SessionVault::Failed>(loaded) ||
        (saved && saved->project_id != config_.client->project_id)) {
      (void)vault_.remove();
      state_.add_snapshot_event(events);
    } else if (saved) {
      AccountSession session{{saved->project_id, saved->uid}, {saved->email, saved->name}};
      if (state_.install_restored_session(session, events)) {
        std::lock_guard c(credentials_m_);
        credentials_ = SessionCredentials{session.identity, saved->refresh_token, session.display, std::nullopt, 0, 0};
        installed.emplace(session.identity, state_.generation);
      } else {
        state_.add_snapshot_event(events);
      }
      wipe_secret(saved->refresh_token);
    } else {
      state_.add_snapshot_event(events);
    }
  }
  publish(events);
  // The forced refresh confirms the saved refresh token at once.
  if (installed)
    spawn([this, account = installed->first, generation = installed->second](std::stop_token) {
      (void)refresh_id_token(account, generation, true);
    });
}

// ---- sign-out ----

AccountService::SignedOut AccountService::sign_out() {
  SignedOut out;
  std::lock_guard lock(state_m_);
  cancel_attempt_task();
  if (state_.session) {
    out.account = state_.session->identity;
    notify_account_changed(*out.account);
  }
  AccountEvents events;
  state_.clear_session(events);
  {
    std::lock_guard c(credentials_m_);
    if (credentials_) wipe_secret(credentials_->refresh_token);
    credentials_.reset();
  }
  cancel_waiting_job();
  // One retry covers a passing failure; a file that stays is reported, and the page offers to try again.
  out.vault_failed = !vault_.remove() && !vault_.remove();
  publish(events);
  return out;
}

Result<void, SignInError> AccountService::switch_account(const Uuid& attempt_id, LocalCopy choice) {
  AccountKey old;
  {
    std::lock_guard lock(state_m_);
    if (!config_.client) return std::unexpected(SignInError::not_configured);
    if (!state_.session || state_.attempt) return std::unexpected(SignInError::unavailable);
    notify_account_changed(state_.session->identity);
    AccountEvents events;
    auto switched = TRY(state_.switch_session(attempt_id, events));
    old = switched.first;
    {
      std::lock_guard c(credentials_m_);
      credentials_.reset();
    }
    cancel_waiting_job();
    if (!vault_.remove()) {
      publish(events);
      return std::unexpected(SignInError::unavailable);
    }
    launch_attempt(switched.second, events);
  }
  return run_local_copy_choice(old, choice);
}

Result<void, SignInError> AccountService::run_local_copy_choice(const AccountKey& account, LocalCopy choice) {
  if (choice == LocalCopy::leave) return {};
  bool failed = false;
  for (auto& l : listeners())
    failed |= choice == LocalCopy::keep ? l->keep_local_copy(account) : l->remove_local_copy(account);
  if (failed) return std::unexpected(SignInError::unavailable);
  return {};
}

Result<std::pair<std::uint64_t, std::uint64_t>, SignInError> AccountService::local_copy_summary() {
  std::optional<AccountKey> account;
  {
    std::lock_guard lock(state_m_);
    if (state_.session) account = state_.session->identity;
  }
  std::pair<std::uint64_t, std::uint64_t> sum{0, 0};
  if (!account) return sum;
  for (auto& l : listeners()) {
    auto counts = l->local_copy_counts(*account);
    if (!counts) return std::unexpected(SignInError::unavailable);
    sum.first += counts->first;
    sum.second += counts->second;
  }
  return sum;
}

}  // namespace quorin::desktop
