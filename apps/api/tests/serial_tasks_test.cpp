#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/sync.h"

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

}  // namespace
}  // namespace quorin
