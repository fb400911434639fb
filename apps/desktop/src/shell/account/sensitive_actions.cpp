// The account's sensitive actions: revoking every session, deleting cloud data or the account at
// the maker's account service, with a job file per deletion so an unfinished one can be listed
// and retried.
#include <algorithm>
#include <array>
#include <thread>

#include "lib/config.h"
#include "lib/crypto.h"
#include "lib/json.h"
#include "lib/router.h"
#include "lib/store.h"
#include "shell/account/account_service.h"

namespace quorin::desktop {

namespace {

constexpr std::array<std::string_view, 3> kCategoryOrder{"settings", "dictionary", "transcripts"};
constexpr std::array<std::string_view, 10> kCleanupErrors{
    "not_configured", "reauth_required",     "cancelled",    "offline", "unavailable",
    "stale",          "account_unavailable", "rate_limited", "refused", "invalid_response"};
constexpr std::size_t kMaxCleanupReply = 65536;
constexpr int kMaxPolls = 200;
constexpr std::string_view kLocalCopyNames[] = {"leave", "keep", "remove"};

// An array of category names; none when anything else is in it.
std::optional<std::vector<std::string>> read_categories(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& c : v) {
    if (!c.is_string() ||
        std::find(kCategoryOrder.begin(), kCategoryOrder.end(), c.get<std::string>()) == kCategoryOrder.end())
      return std::nullopt;
    out.push_back(c.get<std::string>());
  }
  return out;
}

std::optional<std::string> receipt_state(const json::Value& receipt) {
  if (!receipt.is_object() || !receipt.contains("state") || !receipt["state"].is_string()) return std::nullopt;
  auto s = receipt["state"].get<std::string>();
  if (s == "pending" || s == "running" || s == "failed_retryable" || s == "completed") return s;
  return std::nullopt;
}

std::vector<std::string> ordered_categories(const std::vector<std::string>& chosen) {
  std::vector<std::string> out;
  for (auto c : kCategoryOrder)
    if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) out.emplace_back(c);
  return out;
}

// The action a stored deletion request stands for.
std::optional<CleanupAction> action_of_request(const json::Value& request) {
  if (!request.is_object() || !request.contains("scope") || !request["scope"].is_object()) return std::nullopt;
  const auto& scope = request["scope"];
  auto kind = scope.value("kind", json::Value()).is_string() ? scope["kind"].get<std::string>() : std::string();
  if (kind == "account") return CleanupAction{CleanupAction::Kind::delete_account, {}, false, std::nullopt};
  if (kind != "categories" || !scope.contains("categories") || !scope["categories"].is_array()) return std::nullopt;
  CleanupAction a{
      CleanupAction::Kind::delete_cloud, {}, request.value("effect", json::Value()) == "everywhere", std::nullopt};
  for (const auto& c : scope["categories"]) {
    if (!c.is_string() ||
        std::find(kCategoryOrder.begin(), kCategoryOrder.end(), c.get<std::string>()) == kCategoryOrder.end())
      return std::nullopt;
    a.categories.push_back(c.get<std::string>());
  }
  return a;
}

struct CleanupJobFile {
  json::Value request;
  json::Value receipt;  // null when none
  LocalCopy local_copy{LocalCopy::leave};
};

std::optional<CleanupJobFile> read_job_file(const std::filesystem::path& file) {
  auto text = api::read_file(file);
  if (!text) return std::nullopt;
  auto v = json::parse_strict(*text);
  if (!v) return std::nullopt;
  json::ObjectReader r =
      json::ObjectReader::lenient(*v, "clean-up job", {"schema_version", "request", "receipt", "local_copy"}, true);
  (void)r.u64("schema_version", 255);
  CleanupJobFile job{r.any("request"), json::Value(), LocalCopy::leave};
  if (const auto* receipt = r.optional_any("receipt")) job.receipt = *receipt;
  auto copy = json::enum_name(r.any("local_copy"));
  if (!r.finish() || !copy) return std::nullopt;
  auto at = std::find(std::begin(kLocalCopyNames), std::end(kLocalCopyNames), *copy);
  if (at == std::end(kLocalCopyNames)) return std::nullopt;
  job.local_copy = static_cast<LocalCopy>(at - std::begin(kLocalCopyNames));
  return job;
}

}  // namespace

std::optional<CleanupAction> read_cleanup_action(const json::Value& v) {
  if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string()) return std::nullopt;
  const auto& kind = v["kind"].get_ref<const std::string&>();
  if (kind == "revoke_sessions") return CleanupAction{CleanupAction::Kind::revoke_sessions, {}, false, {}};
  if (kind == "delete_account") return CleanupAction{CleanupAction::Kind::delete_account, {}, false, {}};
  if (kind == "retry") {
    if (!v.contains("operationId") || !v["operationId"].is_string()) return std::nullopt;
    auto id = Uuid::parse(v["operationId"].get<std::string>());
    if (!id) return std::nullopt;
    return CleanupAction{CleanupAction::Kind::retry, {}, false, id};
  }
  if (kind != "delete_cloud" || !v.contains("categories") || !v.contains("everywhere") || !v["everywhere"].is_boolean())
    return std::nullopt;
  auto categories = read_categories(v["categories"]);
  if (!categories) return std::nullopt;
  return CleanupAction{CleanupAction::Kind::delete_cloud, std::move(*categories), v["everywhere"].get<bool>(), {}};
}

std::string cleanup_action_json(const CleanupAction& a) {
  json::Writer w;
  w.begin_object();
  switch (a.kind) {
    case CleanupAction::Kind::revoke_sessions:
      w.member("kind", "revoke_sessions");
      break;
    case CleanupAction::Kind::delete_account:
      w.member("kind", "delete_account");
      break;
    case CleanupAction::Kind::retry:
      w.member("kind", "retry").member("operationId", a.operation_id ? a.operation_id->str() : std::string());
      break;
    case CleanupAction::Kind::delete_cloud:
      w.member("kind", "delete_cloud").key("categories").begin_array();
      for (const auto& c : a.categories) w.value(c);
      w.end_array().member("everywhere", a.everywhere);
      break;
  }
  w.end_object();
  return w.take();
}

std::optional<std::filesystem::path> AccountService::cleanup_folder(const AccountKey& account) const {
  if (accounts_folder_.empty()) return std::nullopt;
  std::string project;
  for (char c : account.project_id)
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) project.push_back(c);
  Sha256 digest;
  digest.update(account.uid);
  auto hash = digest.finish();
  return accounts_folder_ / project / to_hex(std::span(hash.data(), 16)) / "cleanup";
}

bool AccountService::write_cleanup_job(const JobOrder& order, const json::Value& request, const json::Value* receipt) {
  auto folder = cleanup_folder(order.account);
  if (!folder || !api::ensure_store_dir(*folder)) return false;
  json::Writer w;
  w.begin_object().member("schema_version", 1).key("request").raw(request.dump()).key("receipt");
  receipt ? w.raw(receipt->dump()) : w.null();
  w.member("local_copy", kLocalCopyNames[static_cast<std::size_t>(order.local_copy)]).end_object();
  return api::write_store_text(*folder / (order.operation_id.str() + ".json"), w.str(), api::FailedTemporary::remove)
      .has_value();
}

void AccountService::emit_cleanup_task(const JobOrder& order, std::string_view state,
                                       std::optional<CleanupError> error) {
  json::Writer w;
  w.begin_object().member("version", 1).member("operationId", order.operation_id.str());
  w.key("action").raw(cleanup_action_json(order.action)).member("state", state);
  if (error) w.member("error", kCleanupErrors[static_cast<std::size_t>(*error)]);
  w.end_object();
  if (task_sink_) task_sink_(w.str());
}

bool AccountService::job_session_current(const JobOrder& order) {
  std::lock_guard lock(state_m_);
  return state_.session_is(order.account, order.generation);
}

std::optional<std::string> AccountService::fresh_id_token(const JobOrder& order) {
  std::lock_guard lock(state_m_);
  if (!state_.session_is(order.account, order.generation)) return std::nullopt;
  std::lock_guard c(credentials_m_);
  if (!credentials_ || credentials_->identity != order.account || !credentials_->id_token) return std::nullopt;
  auto now = now_secs();
  if (credentials_->auth_time + 240 < now || credentials_->expires_at <= now + 60) return std::nullopt;
  return credentials_->id_token;
}

Result<Uuid, SignInError> AccountService::account_sensitive_action(const Uuid& attempt_id, const CleanupAction& action,
                                                                   LocalCopy choice) {
  JobOrder order;
  bool signed_in = false;
  {
    std::lock_guard lock(state_m_);
    if (!config_.client || !account_service_configured()) return std::unexpected(SignInError::not_configured);
    if (!state_.session || state_.attempt) return std::unexpected(SignInError::unavailable);
    {
      std::lock_guard w(waiting_m_);
      if (waiting_) return std::unexpected(SignInError::unavailable);
    }
    {
      std::lock_guard r(runner_m_);
      if (runner_busy_) return std::unexpected(SignInError::unavailable);
    }
    order.account = state_.session->identity;
    order.generation = state_.generation;
    signed_in = state_.state == SignInState::signed_in;
    if (action.kind == CleanupAction::Kind::delete_cloud && action.categories.empty())
      return std::unexpected(SignInError::unavailable);
    if (action.kind == CleanupAction::Kind::retry) {
      auto folder = cleanup_folder(order.account);
      auto job = folder ? read_job_file(*folder / (action.operation_id->str() + ".json")) : std::nullopt;
      auto stored = job ? action_of_request(job->request) : std::nullopt;
      if (!stored) return std::unexpected(SignInError::unavailable);
      order.action = *stored;
      order.stored_request = job->request;
      order.operation_id = *action.operation_id;
      order.local_copy = job->local_copy;
    } else {
      order.action = action;
      order.operation_id = Uuid::generate_v4();
      order.local_copy = choice;
    }
  }
  if (signed_in)
    if (auto token = fresh_id_token(order)) {
      start_cleanup_runner(order, std::move(*token));
      return order.operation_id;
    }
  // The sign-in is not recent enough: Google confirms it is the user first.
  std::lock_guard lock(state_m_);
  if (!state_.session || state_.session->identity != order.account) return std::unexpected(SignInError::unavailable);
  AccountEvents events;
  auto ref = TRY(state_.begin_attempt(attempt_id, true, events));
  emit_cleanup_task(order, "reauthenticating", std::nullopt);
  {
    std::lock_guard w(waiting_m_);
    waiting_.emplace(attempt_id, order);
  }
  launch_attempt(ref, events);
  return order.operation_id;
}

void AccountService::resume_waiting_job(const Uuid& attempt_id, bool succeeded) {
  std::optional<JobOrder> order;
  {
    std::lock_guard w(waiting_m_);
    if (!waiting_ || waiting_->first != attempt_id) return;
    order = std::move(waiting_->second);
    waiting_.reset();
  }
  if (succeeded)
    if (auto token = fresh_id_token(*order)) return start_cleanup_runner(std::move(*order), std::move(*token));
  emit_cleanup_task(*order, "failed", CleanupError::cancelled);
}

void AccountService::cancel_waiting_job() {
  std::optional<JobOrder> order;
  {
    std::lock_guard w(waiting_m_);
    if (waiting_) order = std::move(waiting_->second);
    waiting_.reset();
  }
  if (order) emit_cleanup_task(*order, "failed", CleanupError::cancelled);
}

void AccountService::start_cleanup_runner(JobOrder order, std::string token) {
  {
    std::lock_guard r(runner_m_);
    runner_busy_ = true;
  }
  emit_cleanup_task(order, "sending", std::nullopt);
  spawn([this, order = std::move(order), token = std::move(token)](std::stop_token) mutable {
    run_cleanup_job(order, token);
    wipe_secret(token);
  });
}

void AccountService::run_cleanup_job(const JobOrder& order, const std::string& token) {
  auto final_state = cleanup_steps(order, token);
  {
    std::lock_guard r(runner_m_);
    runner_busy_ = false;
  }
  if (final_state)
    emit_cleanup_task(order, *final_state, std::nullopt);
  else
    emit_cleanup_task(order, "failed", final_state.error());
}

Result<std::string, AccountService::CleanupError> AccountService::cleanup_steps(JobOrder order,
                                                                                const std::string& token) {
  if (order.action.kind == CleanupAction::Kind::revoke_sessions) {
    json::Value body{{"schema_version", 1}, {"uid", order.account.uid}};
    auto reply = TRY(account_service_request("POST", "/v1/sessions/revoke", token, body));
    if (reply.value("revoked", json::Value()) != json::Value(true))
      return std::unexpected(CleanupError::invalid_response);
    sign_out_after_cleanup(order);
    return std::string("completed");
  }
  if (!order.stored_request) {
    auto [epoch, revision] = TRY(account_document_versions(order, token));
    json::Value request{{"account_epoch", epoch},
                        {"effect", order.action.everywhere ? "everywhere" : "cloud_only"},
                        {"expected_consent_revision", revision},
                        {"operation_id", order.operation_id.str()},
                        {"schema_version", 1},
                        {"uid", order.account.uid}};
    if (order.action.kind == CleanupAction::Kind::delete_account) {
      request["effect"] = "cloud_only";
      request["scope"] = {{"kind", "account"}};
    } else {
      auto categories = ordered_categories(order.action.categories);
      if (categories.empty()) return std::unexpected(CleanupError::refused);
      request["scope"] = {{"categories", categories}, {"kind", "categories"}};
    }
    if (!write_cleanup_job(order, request, nullptr)) return std::unexpected(CleanupError::unavailable);
    order.stored_request = std::move(request);
  }
  if (!job_session_current(order)) return std::unexpected(CleanupError::cancelled);
  auto sent = account_service_request("POST", "/v1/cleanup", token, *order.stored_request);
  if (!sent) {
    auto e = sent.error();
    if (e == CleanupError::stale || e == CleanupError::account_unavailable || e == CleanupError::refused)
      if (auto folder = cleanup_folder(order.account)) {
        std::error_code ignored;
        std::filesystem::remove(*folder / (order.operation_id.str() + ".json"), ignored);
      }
    return std::unexpected(e);
  }
  auto receipt = sent->value("receipt", json::Value());
  for (int polls = 0;; ++polls) {
    auto state = TRY(apply_receipt(order, *order.stored_request, receipt));
    if (state == "completed") {
      if (order.action.kind == CleanupAction::Kind::delete_account) {
        if (!job_session_current(order)) return std::unexpected(CleanupError::cancelled);
        sign_out_after_cleanup(order);
      }
      return state;
    }
    if (state == "failed_retryable" || polls >= kMaxPolls) return state;
    emit_cleanup_task(order, state, std::nullopt);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto polled = TRY(account_service_request("GET", "/v1/cleanup/" + order.operation_id.str(), token, std::nullopt));
    receipt = polled.value("receipt", json::Value());
  }
}

Result<std::string, AccountService::CleanupError> AccountService::apply_receipt(const JobOrder& order,
                                                                                const json::Value& request,
                                                                                const json::Value& receipt) {
  auto state = receipt_state(receipt);
  if (!state) return std::unexpected(CleanupError::invalid_response);
  if (receipt.value("operation_id", json::Value()) != request.value("operation_id", json::Value()) ||
      receipt.value("uid", json::Value()) != request.value("uid", json::Value()))
    return std::unexpected(CleanupError::invalid_response);
  if (!job_session_current(order)) return std::unexpected(CleanupError::cancelled);
  if (!write_cleanup_job(order, request, &receipt)) return std::unexpected(CleanupError::unavailable);
  bool everywhere = request.value("effect", json::Value()) == "everywhere";
  std::vector<std::string> categories = order.action.categories;
  if (order.action.kind == CleanupAction::Kind::delete_account) {
    categories.assign(kCategoryOrder.begin(), kCategoryOrder.end());
    notify_account_changed(order.account);
  }
  const auto fenced = receipt.value("fenced_consent", json::Value());
  for (const auto& c : categories) {
    if (!fenced.is_object() || !fenced.contains(c) || !fenced[c].is_object()) continue;
    auto generation = json::as_u64(fenced[c].value("generation", json::Value()));
    if (!generation) continue;
    for (auto& l : listeners()) (void)l->cloud_category_deleted(order.account, {*generation, c, everywhere});
  }
  return *state;
}

Result<std::pair<std::uint64_t, std::uint64_t>, AccountService::CleanupError> AccountService::account_document_versions(
    const JobOrder& order, const std::string& token) {
  using api::account_sync::RemoteError;
  if (!documents_) return std::unexpected(CleanupError::not_configured);
  auto remote = documents_->connect(config_.endpoints.document_store, order.account.project_id, order.account.uid,
                                    token, [this, &order] { return job_session_current(order); });
  if (!remote) return std::unexpected(CleanupError::not_configured);
  auto read = remote->get_account_document();
  if (!read) {
    switch (read.error()) {
      case RemoteError::reauth_required:
      case RemoteError::permission_denied:
        return std::unexpected(CleanupError::reauth_required);
      case RemoteError::busy:
        return std::unexpected(CleanupError::unavailable);
      case RemoteError::offline:
        return std::unexpected(CleanupError::offline);
      case RemoteError::superseded:
        return std::unexpected(CleanupError::cancelled);
      default:
        return std::unexpected(CleanupError::invalid_response);
    }
  }
  // No document yet: the account is at its first epoch and consent revision.
  if (!*read) return std::pair<std::uint64_t, std::uint64_t>{1, 1};
  if (!(*read)->active) return std::unexpected(CleanupError::account_unavailable);
  return std::pair{(*read)->account_epoch, (*read)->consent.revision};
}

void AccountService::sign_out_after_cleanup(const JobOrder& order) {
  if (!job_session_current(order)) return;
  auto out = sign_out();
  if (out.account) (void)run_local_copy_choice(*out.account, order.local_copy);
}

Result<AccountService::Answer, AccountService::CleanupError> AccountService::send_bearer(
    std::string_view method, const std::string& url, const std::string& token, const std::optional<json::Value>& body) {
  api::HttpRequest request;
  request.method = method == "POST" ? "POST" : "GET";
  request.url = url;
  request.headers.push_back({"Authorization", "Bearer " + token});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump();
  }
  auto reply = cleanup_http_->send(request, [](unsigned) { return kMaxCleanupReply; }, {});
  wipe_secret(request.headers[0].value);
  if (!reply) return std::unexpected(CleanupError::offline);
  if (reply->body_over_limit) return std::unexpected(CleanupError::invalid_response);
  if (reply->body_failure) return std::unexpected(CleanupError::offline);
  auto parsed = json::parse_strict(reply->body);
  return Answer{reply->status, parsed ? std::move(*parsed) : json::Value()};
}

Result<json::Value, AccountService::CleanupError> AccountService::account_service_request(
    std::string_view method, std::string_view path, const std::string& token, const std::optional<json::Value>& body) {
  if (!config_.endpoints.account_service) return std::unexpected(CleanupError::not_configured);
  auto answer = TRY(send_bearer(method, *config_.endpoints.account_service + std::string(path), token, body));
  if (answer.status >= 200 && answer.status <= 299) {
    if (!answer.body.is_object()) return std::unexpected(CleanupError::invalid_response);
    return std::move(answer.body);
  }
  auto code = answer.body.is_object() ? answer.body.value("error", json::Value()) : json::Value();
  if (code.is_string()) {
    auto c = code.get<std::string>();
    if (c == "not_owner" || c == "not_found" || c == "invalid_request") return std::unexpected(CleanupError::refused);
    if (c == "stale_epoch" || c == "stale_consent" || c == "idempotency_conflict")
      return std::unexpected(CleanupError::stale);
    if (c == "unavailable") return std::unexpected(CleanupError::unavailable);
    if (c == "rate_limited") return std::unexpected(CleanupError::rate_limited);
    if (c == "reauth_required" || c == "unauthenticated") return std::unexpected(CleanupError::reauth_required);
    if (c == "account_unavailable") return std::unexpected(CleanupError::account_unavailable);
  }
  return std::unexpected(answer.status == 429 || answer.status >= 500 ? CleanupError::unavailable
                                                                      : CleanupError::invalid_response);
}

json::Value AccountService::unfinished_tasks() {
  std::optional<AccountKey> account;
  {
    std::lock_guard lock(state_m_);
    if (state_.session) account = state_.session->identity;
  }
  auto tasks = json::Value::array();
  if (!account) return tasks;
  auto folder = cleanup_folder(*account);
  if (!folder) return tasks;
  std::vector<std::pair<Uuid, std::string>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
    auto name = entry.path().filename().string();
    if (name.size() < 5 || !name.ends_with(".json")) continue;
    auto id = Uuid::parse(std::string_view(name).substr(0, name.size() - 5));
    if (!id) continue;
    auto job = read_job_file(entry.path());
    if (!job) continue;
    auto state = job->receipt.is_null() ? std::optional<std::string>("sending") : receipt_state(job->receipt);
    auto action = action_of_request(job->request);
    if (!action || state == "completed") continue;
    json::Writer w;
    w.begin_object().member("version", 1).member("operationId", id->str());
    w.key("action").raw(cleanup_action_json(*action)).member("state", state.value_or("sending")).end_object();
    found.emplace_back(*id, w.take());
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [id, text] : found) tasks.push_back(json::Value::parse(text));
  return tasks;
}

}  // namespace quorin::desktop
