#pragma once
// The quorin program itself, started by a whole-program test on the session's display.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorin::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the program with its output in a file; killed if the test leaves it running.
class Program {
 public:
  // `binary`: another copy of the program (one laid out with a speech engine beside it).
  Program(std::vector<std::string> args, const fs::path& output, std::vector<std::string> extra_env = {},
          const fs::path& binary = QUORIN_PROGRAM);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return pid_ > 0; }
  bool running();
  void signal(int sig);
  pid_t pid() const { return pid_; }
  // The exit status, once it ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  bool poll();
  pid_t pid_{-1};
  std::optional<int> status_;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s);
// Whether the start-up log has this message (after its time stamp).
bool log_has(const fs::path& root, const std::string& message);
// The window tree of the display, as xwininfo prints it.
std::string x_windows();

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test runs these under Xvfb)";
  }
  quorin::testing::TempDir tmp;
};

}  // namespace quorin::e2e
