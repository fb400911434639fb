#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/child_process.h"

namespace quorin::platform {
namespace {

// Libraries open sockets without close-on-exec (a listening socket, a connection pool); a child
// must hold none of them, or it keeps the port and the connections alive.
TEST(ChildProcessTest, InheritsNoDescriptorButItsPipes) {
  int inherited = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(inherited, 0);
  ChildCommand command;
  command.program = "/usr/bin/test";
  command.args = {"-e", "/proc/self/fd/" + std::to_string(inherited)};
  command.env = restricted_child_environment();
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(child->exit_code(), 1) << "the child holds descriptor " << inherited;
  ::close(inherited);
}

// Writing to a child that ended without reading fails, and never ends this process, even from
// several threads at once; the process's action for SIGPIPE is left as it was.
TEST(ChildProcessTest, WritingToAChildThatEndedFailsWithoutSigpipe) {
  auto write_to_ended_child = [] {
    ChildCommand command;
    command.program = "/bin/true";
    command.env = restricted_child_environment();
    auto child = ChildProcess::spawn(command);
    if (!child || !child->wait_for(std::chrono::seconds(10))) return std::optional<bool>();
    return std::optional(child->write_stdin_and_close("secret\n"));
  };
  // A child forked meanwhile by another thread may hold the pipe open for a moment, so only the
  // lone write below must fail.
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      for (int j = 0; j < 20; ++j) (void)write_to_ended_child();
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(write_to_ended_child(), std::optional(false));
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// A port handed out for 127.0.0.1 is free again; once a socket listens there, the listener is
// known as the holder's and nobody else's.
TEST(ChildProcessTest, KnowsWhoListensOnALoopbackPort) {
  auto port = free_loopback_port();
  ASSERT_TRUE(port) << port.error().text;
  ChildCommand command;
  command.program = "/bin/sleep";
  command.args = {"30"};
  command.env = restricted_child_environment();
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child);
  EXPECT_EQ(loopback_listener_holder(::getpid(), *port), ListenerHolder::none);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(loopback_listener_holder(::getpid(), *port), ListenerHolder::process);
  EXPECT_EQ(loopback_listener_holder(child->pid(), *port), ListenerHolder::other);
  ::close(listener);
  child->terminate();
}

}  // namespace
}  // namespace quorin::platform
