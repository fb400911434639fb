#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quorin::platform
