#pragma once
// The document-store client of the signed-in account: a current ID token, the store's address
// from the account configuration, and a check that ends its requests once that sign-in is over.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/result.h"
#include "shell/account/account_service.h"
#include "shell/core/ports/document_store_port.h"

namespace quorin::desktop {

struct AuthorizedRemote {
  SignedInAccount account;
  std::unique_ptr<api::account_sync::SyncRemote> remote;
};

// True while the same account is signed in at the same generation. The service outlives it.
std::function<bool()> account_still_current(AccountService& service, SignedInAccount account);

// Fails with "not_signed_in", the token refresh's failure code, or "unavailable".
Result<AuthorizedRemote, std::string> authorized_document_client(AccountService& service,
                                                                 const DocumentStorePort& documents);

}  // namespace quorin::desktop
