#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/ports/document_store_port.h"

namespace quorin::desktop::testing {

// The cloud document store in memory: one account document per "project/uid", made by the first
// consent write and changed by a checked one whose revision is the next. Its clients answer
// "superseded" once `still_current` is false, as the service's client does; the records are
// `records` and every transcript page is empty; a push answers "offline" (the sync engine's own
// tests use the service's client against the store fake).
class FakeDocumentStore final : public DocumentStorePort {
 public:
  struct Shared {
    std::mutex m;
    std::map<std::string, api::account_sync::AccountDocument> documents;
    std::vector<api::account_sync::SyncedRecord> records;
    std::vector<std::string> connected;  // "base_url project/uid" per connection
  };
  std::shared_ptr<Shared> state = std::make_shared<Shared>();

  std::unique_ptr<api::account_sync::SyncRemote> connect(const std::string& base_url, const std::string& project_id,
                                                         const std::string& uid, std::string id_token,
                                                         std::function<bool()> still_current) const override;
};

}  // namespace quorin::desktop::testing
