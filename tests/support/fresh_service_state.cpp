// Linked into the test programs that use the service: after every test the process-wide service
// state is dropped, so that each test starts as in a fresh process, whatever ran before it (and
// may set the environment again).
#include <gtest/gtest.h>

#include <quorin/platform/threads.h>

#include "service/service.h"

namespace {

class FreshServiceState final : public ::testing::EmptyTestEventListener {
  // Runs after the fixture is destroyed, so the test's own environment is already restored.
  void OnTestEnd(const ::testing::TestInfo&) override {
    quorin::api::reset_process_state();
    quorin::platform::forget_threads_started();
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshServiceState);
  return true;
}();

}  // namespace
