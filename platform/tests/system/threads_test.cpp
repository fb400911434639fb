#include <pthread.h>

#include <gtest/gtest.h>

#include "quorin/platform/threads.h"

namespace quorin::platform {
namespace {

TEST(ThreadsTest, RunsOnAThreadWithTheAskedStackAndWaits) {
  std::size_t stack = 0;
  bool ran = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  EXPECT_TRUE(ran);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace quorin::platform
