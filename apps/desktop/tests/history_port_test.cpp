// The history port start-up makes: its stores under the data root, the change counted even when
// the store fails, the status reply and the failure's code.
#include <gtest/gtest.h>

#include <filesystem>

#include "startup/history_port.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

TEST(HistoryPortTest, ServicePortUnderTheDataRoot) {
  quorin::testing::TempDir root;
  auto service = make_history_service(root.path());
  EXPECT_EQ(service->names.history_root, root / "State/account-history");
  ServiceHistoryPort port(service);
  AccountKey account{"proj", "uid"};
  ASSERT_TRUE(port.unjoin(account));
  EXPECT_EQ(port.account_slot(account), 1u);
  auto status = port.status(account);
  ASSERT_TRUE(status);
  EXPECT_EQ(
      api::account_sync::history_status_json(*status),
      R"({"joined":false,"pending":0,"copies":0,"last_success_ms":null,"error":null,"not_synced":0,"parked":0,"set_aside":0})");
  EXPECT_TRUE(fs::exists(api::history::store_file(api::history::history_state_path(*service, {"proj", "uid"}))));

  AccountKey blocked{"proj", "other"};
  fs::create_directories(api::history::store_file(api::history::history_state_path(*service, {"proj", "other"})));
  EXPECT_EQ(port.unjoin(blocked).error(), RemoteError::storage_failed);
  EXPECT_EQ(port.status(blocked).error(), RemoteError::storage_failed);
  EXPECT_EQ(port.account_slot(blocked), 1u);
}

}  // namespace
}  // namespace quorin::desktop
