#include "http_client.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "environment.h"

namespace quorin::testing {

HttpReply http_call(unsigned short port, boost::beast::http::verb method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  if (method == http::verb::head) parser.skip(true);
  http::read(socket, buffer, parser);
  HttpReply reply;
  auto& res = parser.get();
  reply.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers.emplace(name, std::string(f.value()));
  }
  reply.body = res.body();
  return reply;
}

ChildProgram::ChildProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  // The child's arguments and environment are made before the fork: a child of a threaded process
  // may call nothing that allocates before its exec, as another thread may hold the allocator's
  // lock at the fork.
  std::vector<std::string> overrides;
  for (const auto& [k, v] : env) overrides.push_back(k + "=" + v);
  auto environment = environment_with(overrides);
  auto envp = pointers_to(environment);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  out_ = ::fdopen(out[0], "r");
}

ChildProgram::~ChildProgram() {
  stop();
  if (out_) std::fclose(out_);
}

std::string ChildProgram::read_line() {
  std::string line;
  int c;
  while ((c = std::fgetc(out_)) != EOF && c != '\n') line += static_cast<char>(c);
  return line;
}

int ChildProgram::stop(int signal) {
  if (pid_ <= 0) return status_;
  ::kill(pid_, signal);
  ::waitpid(pid_, &status_, 0);
  pid_ = -1;
  return status_;
}

}  // namespace quorin::testing
