#include "startup/document_store_port.h"

#include "documents/client.h"
#include "lib/crypto.h"

namespace quorin::desktop {
namespace {

class ServiceDocumentStore final : public DocumentStorePort {
 public:
  std::unique_ptr<api::account_sync::SyncRemote> connect(const std::string& base_url, const std::string& project_id,
                                                         const std::string& uid, std::string id_token,
                                                         std::function<bool()> still_current) const override {
    auto transport = api::documents::document_transport();
    if (!transport) {
      wipe_secret(id_token);
      return nullptr;
    }
    auto client =
        api::documents::DocumentClient::create(base_url, project_id, uid, std::move(id_token), std::move(*transport));
    if (client) client->with_account_check(std::move(still_current));
    return client;
  }
};

}  // namespace

std::shared_ptr<const DocumentStorePort> document_store_port() { return std::make_shared<ServiceDocumentStore>(); }

}  // namespace quorin::desktop
