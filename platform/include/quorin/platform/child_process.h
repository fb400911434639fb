#pragma once
// Child processes of the service (speech workers): started from an argument vector with a cleared
// environment, in a process group of their own that ends with the owner, and killed when the
// owner dies (PDEATHSIG). Standard input and standard error are pipes; standard output is
// discarded unless the command asks for it (a converter that writes its result there).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorin/platform/files.h"

namespace quorin::platform {

struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::filesystem::path working_dir;
  std::vector<std::pair<std::string, std::string>> env;  // the whole environment of the child
  bool capture_stdout{false};                            // a pipe instead of /dev/null
};

// Why a program may not be started with this user's rights: it, or its folder, is a link, is
// not a regular file (a folder), belongs to neither this user nor root, or others may write it.
enum class ProgramRefusal { not_a_file, link, foreign_owner, writable_by_others };
std::optional<ProgramRefusal> program_refusal(const std::filesystem::path& program);

// PATH, LANG=C and TMPDIR, the only variables a child receives besides those its owner adds.
std::vector<std::pair<std::string, std::string>> restricted_child_environment();

// Reads lines from a pipe it owns.
class LineReader {
 public:
  LineReader() = default;
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(LineReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)), pending_(std::move(o.pending_)) {}
  LineReader& operator=(LineReader&& o) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();
  // The bytes up to and including the next "\n", at most `max_bytes`; nullopt at the end of the
  // stream or on a read error.
  std::optional<std::string> read_line(std::size_t max_bytes);

 private:
  int fd_{-1};
  std::string pending_;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the whole process group when the child still runs.
  ~ChildProcess();

  static std::expected<ChildProcess, PlatformError> spawn(const ChildCommand& command);

  int pid() const { return pid_; }
  // Writes everything to standard input, then closes it. False when nothing or not all was written.
  bool write_stdin_and_close(std::string_view bytes);
  // Closes standard input unwritten: the child reads its end at once.
  void close_stdin();
  // Hands the reading end of standard error to its reader (once).
  LineReader take_stderr();
  // Hands over the reading end of standard output (once); -1 when it was not captured. The
  // caller closes it.
  int take_stdout();
  // The exit code once the child has ended normally; nullopt while it runs or after a signal.
  std::optional<int> exit_code() const { return exit_code_; }
  // True once the child has ended (it is then reaped); an error counts as still running.
  bool exited();
  // Waits up to `timeout` for the end of the child.
  bool wait_for(std::chrono::milliseconds timeout);
  // Kills the child's process group.
  void terminate();

 private:
  int pid_{-1};
  int stdin_fd_{-1};
  int stderr_fd_{-1};
  int stdout_fd_{-1};
  bool reaped_{false};
  std::optional<int> exit_code_;
};

// A TCP port of 127.0.0.1 that the system handed out for port 0 a moment ago; the socket is
// closed again before this returns. The error's text names the step that failed: "bind" or
// "port".
std::expected<std::uint16_t, PlatformError> free_loopback_port();

// Who holds the TCP listeners that would take a connection to 127.0.0.1:`port` (IPv4 and IPv6
// sockets on that address or on any address): nobody yet, only the process `pid`, or another
// process too. Known from the sockets' inodes against the process's descriptors.
enum class ListenerHolder { none, process, other };
ListenerHolder loopback_listener_holder(int pid, std::uint16_t port);

}  // namespace quorin::platform
