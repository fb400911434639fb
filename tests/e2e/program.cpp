#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

extern char** environ;

namespace quorin::e2e {

Program::Program(std::vector<std::string> args, const fs::path& output, std::vector<std::string> extra_env,
                 const fs::path& binary) {
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GTK and WebKit keep some allocations for the life of the process; only the shell's own
  // tests look for leaks.
  std::vector<std::string> env_text{
      "ASAN_OPTIONS=detect_leaks=0",
      std::string("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=") + QUORIN_UBSAN_SUPPRESSIONS};
  auto replaced = [&](std::string_view entry) {
    for (const auto& e : extra_env)
      if (entry.substr(0, entry.find('=') + 1) == e.substr(0, e.find('=') + 1)) return true;
    return entry.starts_with("ASAN_OPTIONS=") || entry.starts_with("UBSAN_OPTIONS=");
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Program::running() {
  poll();
  return !status_;
}

void Program::signal(int sig) { ::kill(pid_, sig); }

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

bool Program::poll() {
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

bool log_has(const fs::path& root, const std::string& message) {
  std::ifstream in(root / "State" / "startup.log");
  for (std::string line; std::getline(in, line);)
    if (line.substr(line.find(' ') + 1) == message) return true;
  return false;
}

std::string x_windows() {
  std::string out;
  if (FILE* p = ::popen("xwininfo -root -tree 2>/dev/null", "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace quorin::e2e
