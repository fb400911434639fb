#pragma once
// The one owner of the shell's sign-in: the state and its numbered events, the running sign-in
// attempt, the signed-in session's tokens and their refresh, the saved session, sign-out and the
// account-lifecycle listeners. Long work (the attempt, the restore, a refresh started by it) runs
// on threads of the service's own, which end with it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "shell/account/account_state.h"
#include "shell/account/identity.h"
#include "shell/account/loopback.h"
#include "shell/account/vault.h"
#include "shell/core/ports/document_store_port.h"

namespace quorin::desktop {

enum class LocalCopy { leave, keep, remove };

// A deletion of one synchronised category, as the cloud fenced it.
struct CategoryDeletion {
  std::uint64_t generation{0};
  std::string category;  // settings, dictionary or transcripts
  bool everywhere{false};
};

// What keeps data per account learns of the account's life; never calls back into the service.
class AccountListener {
 public:
  virtual ~AccountListener() = default;
  virtual void account_changed(const AccountKey& account) = 0;
  // (items, unsynced); none on failure.
  virtual std::optional<std::pair<std::uint64_t, std::uint64_t>> local_copy_counts(const AccountKey& account) = 0;
  // Each returns true on failure.
  virtual bool keep_local_copy(const AccountKey& account) = 0;
  virtual bool remove_local_copy(const AccountKey& account) = 0;
  virtual bool cloud_category_deleted(const AccountKey& account, const CategoryDeletion& deletion) = 0;
};

// In-process subscribers' view of the events: the newest 64, and how many older ones were lost.
class AccountSubscription {
 public:
  struct Next {
    std::optional<AccountEvent> event;  // none when stopped
    std::uint64_t missed{0};
  };
  Next next(std::stop_token stop);

 private:
  friend class AccountService;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<AccountEvent> queue_;
  std::uint64_t missed_{0};
};

// The signed-in account and the sign-in it belongs to.
struct SignedInAccount {
  AccountKey identity;
  std::uint64_t generation{0};
  bool operator==(const SignedInAccount&) const = default;
};

struct SessionCredentials {
  AccountKey identity;
  std::string refresh_token;
  AccountDisplay display;
  std::optional<std::string> id_token;
  std::uint64_t expires_at{0};
  std::uint64_t auth_time{0};
};

// An account clean-up action the user asked for (retry already resolved to its stored request).
struct CleanupAction {
  enum class Kind { revoke_sessions, delete_cloud, delete_account, retry } kind{Kind::revoke_sessions};
  std::vector<std::string> categories;  // delete_cloud, in the user's order
  bool everywhere{false};
  std::optional<Uuid> operation_id;  // retry
};
// Reads "kind" and the variant's own keys; other keys are ignored.
std::optional<CleanupAction> read_cleanup_action(const json::Value& v);
std::string cleanup_action_json(const CleanupAction& a);

// One clean-up job as it runs.
struct JobOrder {
  AccountKey account;
  CleanupAction action;  // never retry
  std::optional<json::Value> stored_request;
  std::uint64_t generation{0};
  Uuid operation_id;
  LocalCopy local_copy{LocalCopy::leave};
};

struct AccountServiceOptions {
  std::filesystem::path data_root;
  std::shared_ptr<platform::SecretSealer> sealer;
  AccountConfig config;
  std::function<void(const AccountEvent&)> sink;         // to the main window
  std::function<bool(const std::string&)> open_browser;  // true when the browser was started
  std::function<void(const std::string&)> task_sink;     // clean-up task records to the main window
  std::shared_ptr<const DocumentStorePort> documents;    // the account document a clean-up reads
};

class AccountService {
 public:
  static Result<std::unique_ptr<AccountService>, std::string> create(AccountServiceOptions options);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Loads the saved session and publishes the first snapshot; a restored session is refreshed at once.
  void start_restore();

  std::string snapshot_json();
  // The snapshot and a subscription that gets every event after it.
  std::pair<std::string, std::shared_ptr<AccountSubscription>> session_for_sync();
  void register_listener(std::shared_ptr<AccountListener> listener);

  Result<void, SignInError> start_sign_in(const Uuid& attempt_id, bool reauthenticate);
  void cancel_sign_in(const Uuid& attempt_id);

  struct SignedOut {
    std::optional<AccountKey> account;
    bool vault_failed{false};
  };
  SignedOut sign_out();
  // Ends the session and begins a plain sign-in; the old account's local copy is then handled.
  Result<void, SignInError> switch_account(const Uuid& attempt_id, LocalCopy choice);
  Result<void, SignInError> run_local_copy_choice(const AccountKey& account, LocalCopy choice);
  Result<std::pair<std::uint64_t, std::uint64_t>, SignInError> local_copy_summary();

  // Present only while the state is signed_in.
  std::optional<SignedInAccount> signed_in_account();

  // A usable ID token for the account seen at `generation`.
  Result<std::string, SignInError> refresh_id_token(const AccountKey& account, std::uint64_t generation, bool force);

  // Starts a clean-up job, first a re-authentication when the sign-in is not recent; the job's id.
  Result<Uuid, SignInError> account_sensitive_action(const Uuid& attempt_id, const CleanupAction& action,
                                                     LocalCopy choice);
  // The signed-in account's clean-up jobs that are not completed, by operation id.
  json::Value unfinished_tasks();

  bool account_service_configured() const { return config_.endpoints.account_service.has_value(); }
  const AccountConfig& config() const { return config_; }
  const SessionVault& vault() const { return vault_; }

 private:
  explicit AccountService(AccountServiceOptions options);

  struct SignedIn {
    AccountKey identity;
    VerifiedTokens tokens;
    AccountDisplay display;
  };

  void publish(const AccountEvents& events);
  void spawn(std::function<void(std::stop_token)> task);
  // Registers the attempt's token, publishes its start and runs its task; under the state lock.
  void launch_attempt(const AttemptRef& ref, const AccountEvents& events);
  void run_attempt(const AttemptRef& ref, std::stop_token stop);
  Result<SignedIn, SignInError> exchange_authorization_code(PendingAuthorization& pending, const std::string& code,
                                                            std::stop_token stop);
  void finish_sign_in(const AttemptRef& ref, Result<SignedIn, SignInError> result);
  void restore_saved_session();
  void notify_account_changed(const AccountKey& account);
  std::vector<std::shared_ptr<AccountListener>> listeners();
  // Cancels the running attempt's task, if any.
  void cancel_attempt_task();

  // Clean-up.
  enum class CleanupError {
    not_configured,
    reauth_required,
    cancelled,
    offline,
    unavailable,
    stale,
    account_unavailable,
    rate_limited,
    refused,
    invalid_response,
  };
  struct Answer {
    unsigned status{0};
    json::Value body;
  };
  std::optional<std::string> fresh_id_token(const JobOrder& order);
  bool job_session_current(const JobOrder& order);
  void emit_cleanup_task(const JobOrder& order, std::string_view state, std::optional<CleanupError> error);
  void start_cleanup_runner(JobOrder order, std::string token);
  void run_cleanup_job(const JobOrder& order, const std::string& token);
  Result<std::string, CleanupError> cleanup_steps(JobOrder order, const std::string& token);
  Result<std::string, CleanupError> apply_receipt(const JobOrder& order, const json::Value& request,
                                                  const json::Value& receipt);
  Result<Answer, CleanupError> send_bearer(std::string_view method, const std::string& url, const std::string& token,
                                           const std::optional<json::Value>& body);
  Result<json::Value, CleanupError> account_service_request(std::string_view method, std::string_view path,
                                                            const std::string& token,
                                                            const std::optional<json::Value>& body);
  std::optional<std::filesystem::path> cleanup_folder(const AccountKey& account) const;
  bool write_cleanup_job(const JobOrder& order, const json::Value& request, const json::Value* receipt);
  void sign_out_after_cleanup(const JobOrder& order);
  // The account document's epoch and consent revision through the document client; (1, 1) when
  // the account has none yet.
  Result<std::pair<std::uint64_t, std::uint64_t>, CleanupError> account_document_versions(const JobOrder& order,
                                                                                          const std::string& token);
  // The waiting job of this finished attempt goes on (a success with a fresh token) or ends cancelled.
  void resume_waiting_job(const Uuid& attempt_id, bool succeeded);
  void cancel_waiting_job();

  std::filesystem::path accounts_folder_;
  std::function<void(const std::string&)> task_sink_;
  std::shared_ptr<const DocumentStorePort> documents_;
  std::shared_ptr<api::HttpClient> cleanup_http_;
  std::mutex waiting_m_;
  std::optional<std::pair<Uuid, JobOrder>> waiting_;
  std::mutex runner_m_;
  bool runner_busy_{false};

  AccountConfig config_;
  SessionVault vault_;
  std::function<void(const AccountEvent&)> sink_;
  std::function<bool(const std::string&)> open_browser_;
  std::shared_ptr<IdentityClient> identity_;

  std::mutex listeners_m_;
  std::vector<std::shared_ptr<AccountListener>> listeners_;
  std::mutex subscribers_m_;
  std::vector<std::weak_ptr<AccountSubscription>> subscribers_;

  // Lock order: the refresh gate, the state lock, then the attempt slot or the credentials.
  std::mutex refresh_gate_;
  std::mutex state_m_;
  ServiceState state_;
  std::mutex attempt_m_;
  std::optional<std::pair<Uuid, std::stop_source>> attempt_slot_;
  std::mutex credentials_m_;
  std::optional<SessionCredentials> credentials_;

  std::mutex tasks_m_;
  bool stopping_{false};
  std::vector<std::jthread> tasks_;
};

}  // namespace quorin::desktop
