#pragma once
// The cloud document store for one signed-in account, as the service's one client: the sync
// engine's remote operations. Start-up makes it; the areas name only the remote's interface.
#include <functional>
#include <memory>
#include <string>

#include "account_sync/remote.h"

namespace quorin::desktop {

class DocumentStorePort {
 public:
  virtual ~DocumentStorePort() = default;
  // A client of `base_url` for the account, with the ID token; `still_current` is asked around
  // every request and false ends it as superseded. None when the address, the project id or the
  // uid is refused, or no client with the 20 s limit and without redirects can be made (there is
  // never a default one).
  virtual std::unique_ptr<api::account_sync::SyncRemote> connect(const std::string& base_url,
                                                                 const std::string& project_id, const std::string& uid,
                                                                 std::string id_token,
                                                                 std::function<bool()> still_current) const = 0;
};

}  // namespace quorin::desktop
