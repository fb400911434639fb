// Linked into the test programs that use the service: after every test the process-wide service
// state is dropped, so that each test starts as in a fresh process, whatever ran before it (and
// may set the environment again).
#include <gtest/gtest.h>

#include "service/service.h"
#include "test_support.h"

namespace {

// A test that leaves the data folder to the environment's default gets a folder of this program's
// own: never the user's dictations, and never the folder (and its lock) of a test program running
// beside this one. Set before any thread starts; removed at exit.
const quorin::testing::TempDir data_home;
const quorin::testing::ScopedEnv data_home_variable{"XDG_DATA_HOME", data_home.path().string()};

class FreshServiceState final : public ::testing::EmptyTestEventListener {
  // Runs after the fixture is destroyed, so the test's own environment is already restored.
  void OnTestEnd(const ::testing::TestInfo&) override { quorin::api::reset_process_state(); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshServiceState);
  return true;
}();

}  // namespace
