#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "quorin/platform/child_process.h"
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

// The slice in the kernel's scheduler statistics, in nanoseconds; empty when they give none.
std::string slice_in(std::istream& sched) {
  std::string slice;
  for (std::string line; std::getline(sched, line);)
    if (line.starts_with("se.slice")) std::istringstream(line.substr(line.find(':') + 1)) >> slice;
  return slice;
}

std::string slice_of_this_thread() {
  std::ifstream sched("/proc/thread-self/sched");
  return slice_in(sched);
}

// Short slices pass to the threads started after, and not to child processes.
TEST(ThreadsTest, ShortSlicesReachLaterThreadsButNotChildren) {
  std::string mine, started, child;
  std::thread([&] {
    prefer_short_slices();
    mine = slice_of_this_thread();
    std::thread([&] { started = slice_of_this_thread(); }).join();
    ChildCommand command;
    command.program = "/usr/bin/cat";
    command.args = {"/proc/self/sched"};
    command.env = restricted_child_environment();
    command.capture_stdout = true;
    auto spawned = ChildProcess::spawn(command);
    ASSERT_TRUE(spawned);
    const int fd = spawned->take_stdout();
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    spawned->wait_for(std::chrono::seconds(10));
    std::istringstream text(out);
    child = slice_in(text);
  }).join();
  if (mine != "1000000") GTEST_SKIP() << "this kernel keeps no slice of a thread's own: " << mine;
  EXPECT_EQ(started, mine);
  EXPECT_NE(child, mine);
  EXPECT_FALSE(child.empty());
}

}  // namespace
}  // namespace quorin::platform
