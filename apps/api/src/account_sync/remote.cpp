#include "account_sync/remote.h"

namespace quorin::api::account_sync {

namespace {
constexpr std::string_view kRemoteErrorNames[] = {
    "offline", "busy", "permission_denied", "reauth_required", "superseded", "invalid_response", "storage_failed",
};
}  // namespace

std::string_view remote_error_name(RemoteError e) { return kRemoteErrorNames[static_cast<std::size_t>(e)]; }

std::optional<RemoteError> remote_error_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kRemoteErrorNames); ++i)
    if (kRemoteErrorNames[i] == name) return static_cast<RemoteError>(i);
  return std::nullopt;
}

std::string sync_error_text(const SyncError& error) {
  if (const auto* api = std::get_if<ApiError>(&error)) return api->message;
  if (const auto* remote = std::get_if<RemoteError>(&error)) return std::string(remote_error_name(*remote));
  return std::holds_alternative<ConsentChanged>(error) ? "consent_changed" : "not_previewed";
}

}  // namespace quorin::api::account_sync
