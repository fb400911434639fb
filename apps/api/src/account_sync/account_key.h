#pragma once
// The key of one signed-in account everywhere it is named: the cloud project and the user in it.
#include <string>

namespace quorin::api::account_sync {

struct AccountKey {
  std::string project_id;
  std::string uid;
  bool operator==(const AccountKey&) const = default;
};

}  // namespace quorin::api::account_sync
