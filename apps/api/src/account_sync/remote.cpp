#include "account_sync/remote.h"

namespace quorin::api::account_sync {

std::string sync_error_text(const SyncError& error) {
  if (const auto* api = std::get_if<ApiError>(&error)) return api->message;
  if (const auto* remote = std::get_if<RemoteError>(&error)) return std::string(remote_error_name(*remote));
  return std::holds_alternative<ConsentChanged>(error) ? "consent_changed" : "not_previewed";
}

}  // namespace quorin::api::account_sync
