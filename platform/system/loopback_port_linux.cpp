#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "quorin/platform/child_process.h"

namespace quorin::platform {

namespace {

// Socket inodes of listeners in one of /proc/net/tcp{,6} whose local address takes connections to
// 127.0.0.1:port: the loopback address itself, or any address.
void matching_listeners(const char* table, std::uint16_t port, bool v6, std::set<std::uint64_t>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  char wanted_port[8];
  std::snprintf(wanted_port, sizeof wanted_port, "%04X", static_cast<unsigned>(port));
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    std::uint64_t inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    auto colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos || local.substr(colon + 1) != wanted_port) continue;
    auto address = local.substr(0, colon);
    bool takes = v6 ? (address == "00000000000000000000000000000000" || address == "0000000000000000FFFF00000100007F")
                    : (address == "0100007F" || address == "00000000");
    if (takes) out.insert(inode);
  }
}

}  // namespace

std::expected<std::uint16_t, PlatformError> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(PlatformError{std::error_code(errno, std::system_category()), "bind"});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    PlatformError e{std::error_code(errno, std::system_category()), "bind"};
    ::close(fd);
    return std::unexpected(e);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ntohs(address.sin_port) == 0) {
    PlatformError e{std::error_code(errno, std::system_category()), "port"};
    ::close(fd);
    return std::unexpected(e);
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

ListenerHolder loopback_listener_holder(int pid, std::uint16_t port) {
  std::set<std::uint64_t> listeners;
  matching_listeners("/proc/net/tcp", port, false, listeners);
  matching_listeners("/proc/net/tcp6", port, true, listeners);
  if (listeners.empty()) return ListenerHolder::none;
  std::set<std::uint64_t> held;
  std::error_code ec;
  const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    held.insert(std::strtoull(target.c_str() + 8, nullptr, 10));
  }
  for (auto inode : listeners)
    if (!held.contains(inode)) return ListenerHolder::other;
  return ListenerHolder::process;
}

}  // namespace quorin::platform
