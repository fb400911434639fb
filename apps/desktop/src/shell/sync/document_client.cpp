#include "shell/sync/document_client.h"

namespace quorin::desktop {

std::function<bool()> account_still_current(AccountService& service, SignedInAccount account) {
  return [&service, account = std::move(account)] { return service.signed_in_account() == account; };
}

Result<AuthorizedRemote, std::string> authorized_document_client(AccountService& service,
                                                                 const DocumentStorePort& documents) {
  auto account = service.signed_in_account();
  if (!account) return std::unexpected(std::string("not_signed_in"));
  auto token = service.refresh_id_token(account->identity, account->generation, false);
  if (!token) return std::unexpected(std::string(name_of(token.error())));
  auto remote = documents.connect(service.config().endpoints.document_store, account->identity.project_id,
                                  account->identity.uid, std::move(*token), account_still_current(service, *account));
  if (!remote) return std::unexpected(std::string("unavailable"));
  return AuthorizedRemote{std::move(*account), std::move(remote)};
}

}  // namespace quorin::desktop
