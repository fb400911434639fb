#pragma once
// A minimal HTTP/1.1 client and a child-process runner for tests that speak to loopback servers.
// The Beast code behind them is compiled once, in the test-support library.
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/verb.hpp>

namespace quorin::testing {

struct HttpReply {
  unsigned status{0};
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::size_t count(const std::string& name) const { return headers.count(name); }
};

HttpReply http_call(unsigned short port, boost::beast::http::verb method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = {});

// Runs a program with extra environment variables; reads its standard output line by line.
class ChildProgram {
 public:
  ChildProgram(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  std::string read_line();
  pid_t pid() const { return pid_; }
  // Sends `signal` (SIGKILL to stop it as a crash would) and waits; returns the exit status as
  // waitpid reports it.
  int stop(int signal = SIGTERM);

 private:
  pid_t pid_{-1};
  FILE* out_{nullptr};
  int status_{0};
};

}  // namespace quorin::testing
