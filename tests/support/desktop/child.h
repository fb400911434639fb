#pragma once
// A helper program started by a test, with its standard input and output on pipes. Ended (by its
// pid) when the object goes.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorin::testing::desktop {

// How long a helper may take to say it is ready: a GTK helper's start under the sanitizers, on a
// loaded two-core machine, has taken more than ten seconds.
inline constexpr std::chrono::seconds kReadyLimit{60};

// `root` and every process below it, parents first, from the parent ids in /proc/<pid>/stat.
std::vector<pid_t> process_tree(pid_t root);

class Child {
 public:
  // argv[0] is looked up in PATH; stderr goes to the test's own.
  explicit Child(std::vector<std::string> argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Sends a line to the child's standard input.
  bool send(const std::string& line);
  // Ends its standard input (for helpers that read to the end).
  void close_input();
  // The next line of its standard output, without the newline; nullopt on time-out or end.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything it writes until it ends (for helpers that print a result and exit).
  std::string read_all();
  // SIGTERM, then the exit status (nullopt when it did not exit normally).
  std::optional<int> stop();
  // Waits for it to end by itself.
  std::optional<int> wait();
  // What it is doing, for a failure's message: each thread's state and kernel wait, and its
  // stacks where gdb is installed.
  std::string where() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace quorin::testing::desktop
