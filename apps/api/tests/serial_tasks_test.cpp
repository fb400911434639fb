#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/sync.h"
#include "test_support.h"

namespace quorin {
namespace {

TEST(SerialTasksTest, RunsInOrderOffTheCallersThreadAndADrainWaitsForWhatCameBefore) {
  std::vector<int> ran;
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::thread::id runner;
  {
    SerialTasks tasks;
    tasks.post([&] {
      runner = std::this_thread::get_id();
      opened.wait();
      ran.push_back(1);
    });
    tasks.post([] { throw std::runtime_error("lost alone"); });
    tasks.post([&] { ran.push_back(2); });
    // The caller went on while the first task waits.
    EXPECT_TRUE(ran.empty());
    std::atomic<bool> drained{false};
    std::thread waiter([&] {
      tasks.drain();
      drained = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(drained);
    gate.set_value();
    waiter.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_NE(runner, std::this_thread::get_id());

    // A task may drain without waiting for itself; its end runs what is still given.
    tasks.post([&] {
      tasks.drain();
      ran.push_back(3);
    });
    tasks.post([&] { ran.push_back(4); });
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

// An idle runner would stay for the life of its owner, which for the service's own is the process.
TEST(SerialTasksTest, TheRunnerEndsOnceNothingIsLeftAndTheNextTaskStartsAnother) {
  using quorin::testing::eventually;
  using quorin::testing::thread_count;
  SerialTasks tasks;
  const auto before = thread_count();
  int ran = 0;
  for (int round = 1; round <= 2; ++round) {
    tasks.post([&] { ++ran; });
    tasks.drain();
    EXPECT_EQ(ran, round);
    EXPECT_TRUE(eventually([&] { return thread_count() == before; })) << thread_count() << " threads";
  }
}

}  // namespace
}  // namespace quorin
