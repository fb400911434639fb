#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "quorin/platform/child_process.h"
#include "quorin/platform/file_io.h"
#include "quorin/platform/threads.h"

namespace quorin::platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

PlatformError errno_error(const char* what) { return {std::error_code(errno, std::system_category()), what}; }

}  // namespace

std::optional<ProgramRefusal> program_refusal(const std::filesystem::path& program) {
  auto refusal = [](const std::filesystem::path& path, FileKind kind) -> std::optional<ProgramRefusal> {
    auto info = path_info(path, false);
    if (info && info->kind == FileKind::link) return ProgramRefusal::link;
    if (!info || info->kind != kind) return ProgramRefusal::not_a_file;
    if (!info->owned_by_user && !info->owned_by_root) return ProgramRefusal::foreign_owner;
    if (info->writable_by_others) return ProgramRefusal::writable_by_others;
    return std::nullopt;
  };
  if (auto refused = refusal(program, FileKind::file)) return refused;
  return refusal(program.parent_path(), FileKind::folder);
}

std::vector<std::pair<std::string, std::string>> restricted_child_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  if (const char* path = std::getenv("PATH")) env.emplace_back("PATH", path);
  env.emplace_back("LANG", "C");
  if (const char* tmp = std::getenv("TMPDIR")) env.emplace_back("TMPDIR", tmp);
  return env;
}

LineReader& LineReader::operator=(LineReader&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = std::exchange(o.fd_, -1);
    pending_ = std::move(o.pending_);
  }
  return *this;
}

LineReader::~LineReader() { close_fd(fd_); }

std::optional<std::string> LineReader::read_line(std::size_t max_bytes) {
  char buffer[8192];
  for (;;) {
    auto newline = pending_.find('\n');
    if (newline != std::string::npos && newline < max_bytes) {
      std::string line = pending_.substr(0, newline + 1);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (pending_.size() >= max_bytes) {
      std::string line = pending_.substr(0, max_bytes);
      pending_.erase(0, max_bytes);
      return line;
    }
    if (fd_ < 0) break;
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_fd(fd_);
      break;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  if (pending_.empty()) return std::nullopt;
  return std::exchange(pending_, {});
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdin_fd_(std::exchange(o.stdin_fd_, -1)),
      stderr_fd_(std::exchange(o.stderr_fd_, -1)),
      stdout_fd_(std::exchange(o.stdout_fd_, -1)),
      reaped_(o.reaped_),
      exit_code_(o.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    this->~ChildProcess();
    pid_ = std::exchange(o.pid_, -1);
    stdin_fd_ = std::exchange(o.stdin_fd_, -1);
    stderr_fd_ = std::exchange(o.stderr_fd_, -1);
    stdout_fd_ = std::exchange(o.stdout_fd_, -1);
    reaped_ = o.reaped_;
    exit_code_ = o.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_fd(stdin_fd_);
  close_fd(stderr_fd_);
  close_fd(stdout_fd_);
  if (pid_ > 0) {
    // The group may hold more than the child; end it all, then reap the child.
    ::kill(-pid_, SIGKILL);
    if (!reaped_) ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::expected<ChildProcess, PlatformError> ChildProcess::spawn(const ChildCommand& command) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls run.
  std::string program = command.program.string();
  std::vector<std::string> arg_texts;
  arg_texts.push_back(program);
  arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (const auto& [k, v] : command.env) env_texts.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = command.working_dir.string();

  int in_pipe[2];
  int err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error("pipe"));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    auto e = errno_error("pipe");
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return std::unexpected(e);
  }
  int out_pipe[2] = {-1, -1};
  if (command.capture_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    auto e = errno_error("pipe");
    for (int fd : {in_pipe[0], in_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return std::unexpected(e);
  }
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // Children are the heavy work (the speech and text workers): the program's short slices
    // would only add switches to their long runs.
    use_default_slices();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in_pipe[0], 0);
    if (out_pipe[1] >= 0)
      ::dup2(out_pipe[1], 1);
    else if (null_fd >= 0)
      ::dup2(null_fd, 1);
    ::dup2(err_pipe[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Libraries open descriptors without close-on-exec (Asio's sockets among them); none of them
    // belongs to the child.
    ::close_range(3, ~0U, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  auto fork_error = errno_error("fork");
  ::close(in_pipe[0]);
  ::close(err_pipe[1]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) {
    ::close(in_pipe[1]);
    ::close(err_pipe[0]);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    return std::unexpected(fork_error);
  }
  // Also from this side, so the group exists before anyone signals it.
  ::setpgid(pid, pid);
  ChildProcess child;
  child.pid_ = pid;
  child.stdin_fd_ = in_pipe[1];
  child.stderr_fd_ = err_pipe[0];
  child.stdout_fd_ = out_pipe[0];
  return child;
}

bool ChildProcess::write_stdin_and_close(std::string_view bytes) {
  if (stdin_fd_ < 0 || bytes.empty()) return false;
  // A child that closed its input must not kill us with SIGPIPE. The signal is held back in this
  // thread alone and taken if the write raised it: changing the process's action instead races
  // with another thread doing the same, which can leave it at the default while one of them writes.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
  bool ok = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      if (n < 0 && errno == EPIPE && !was_pending) {
        const timespec now{};
        while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close_fd(stdin_fd_);
  return ok;
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

LineReader ChildProcess::take_stderr() { return LineReader(std::exchange(stderr_fd_, -1)); }

int ChildProcess::take_stdout() { return std::exchange(stdout_fd_, -1); }

bool ChildProcess::exited() {
  if (pid_ <= 0 || reaped_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  }
  return reaped_;
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ChildProcess::terminate() {
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

}  // namespace quorin::platform
