#include "update_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quorin::fakes {

namespace fs = std::filesystem;

namespace {

// A self-signed certificate for `host`, valid for a day, which the tests trust as their root.
std::pair<EVP_PKEY*, X509*> make_certificate(const std::string& host) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:" + host},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
                            std::pair{NID_key_usage, std::string("critical,digitalSignature,keyCertSign")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  return {key, cert};
}

bool write_all(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string reason(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

struct UpdateFake::Impl {
  std::string host;
  fs::path ca_file;
  SSL_CTX* ctx{nullptr};
  int listener{-1};
  std::uint16_t port{0};
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex m;
  // Shared with the connections that serve them, so a large artifact is never copied per request.
  std::map<std::string, std::shared_ptr<const std::string>> files;
  std::map<std::string, std::vector<UpdateScript>> once;
  std::map<std::string, UpdateScript> always;
  std::vector<std::string> requests;
  std::vector<std::thread> connections;

  std::optional<UpdateScript> script_for(const std::string& path) {
    std::lock_guard lock(m);
    if (auto it = once.find(path); it != once.end() && !it->second.empty()) {
      auto s = it->second.front();
      it->second.erase(it->second.begin());
      return s;
    }
    if (auto it = always.find(path); it != always.end()) return it->second;
    return std::nullopt;
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    bool reset = false;
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos)
        reset = answer(ssl, head.substr(sp1 + 1, sp2 - sp1 - 1));
    }
    if (reset) {
      // Give the client time to read what was sent: a reset drops unread data on its side.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  // True when the connection is to be reset.
  bool answer(SSL* ssl, const std::string& target) {
    {
      std::lock_guard lock(m);
      requests.push_back(target);
    }
    auto script = script_for(target).value_or(UpdateScript{});
    std::shared_ptr<const std::string> body;
    if (script.body) body = std::make_shared<const std::string>(*script.body);
    unsigned status = script.status;
    if (!body) {
      std::lock_guard lock(m);
      if (auto it = files.find(target); it != files.end()) {
        body = it->second;
        if (!status) status = 200;
      }
    }
    if (!status) status = 404;
    if (!body) body = std::make_shared<const std::string>();
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
    if (script.location) head += "Location: " + *script.location + "\r\n";
    if (!script.no_length)
      head += "Content-Length: " + std::to_string(script.declared_length.value_or(body->size())) + "\r\n";
    head += "\r\n";
    if (!write_all(ssl, head.data(), head.size())) return false;
    if (script.delay_before_body.count()) std::this_thread::sleep_for(script.delay_before_body);
    std::uint64_t limit = body->size();
    if (script.close_after) limit = std::min(limit, *script.close_after);
    if (script.reset_after) limit = std::min(limit, *script.reset_after);
    constexpr std::size_t kChunk = 16384;
    for (std::uint64_t sent = 0; sent < limit;) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - sent));
      if (!write_all(ssl, body->data() + sent, n)) return false;
      sent += n;
      if (script.chunk_delay.count() && sent < limit) std::this_thread::sleep_for(script.chunk_delay);
      if (stopping) return true;
    }
    return script.reset_after.has_value();
  }
};

UpdateFake::UpdateFake(std::string host, const fs::path& folder) : impl_(std::make_shared<Impl>()) {
  auto& x = *impl_;
  // Writing to a connection the client dropped must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  x.host = std::move(host);
  auto [key, cert] = make_certificate(x.host);
  x.ca_file = folder / "update-fake-ca.pem";
  {
    FILE* f = std::fopen(x.ca_file.c_str(), "w");
    if (!f) throw std::runtime_error("ca file");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  x.ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(x.ctx, cert);
  SSL_CTX_use_PrivateKey(x.ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);

  x.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(x.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(x.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(x.listener, 64) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(x.listener, reinterpret_cast<sockaddr*>(&addr), &len);
  x.port = ntohs(addr.sin_port);
  x.acceptor = std::thread([impl = impl_] {
    for (;;) {
      int fd = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (impl->stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      std::lock_guard lock(impl->m);
      impl->connections.emplace_back([impl, fd] { impl->serve(fd); });
    }
  });
}

UpdateFake::~UpdateFake() {
  auto& x = *impl_;
  x.stopping = true;
  ::shutdown(x.listener, SHUT_RDWR);
  // Wake the acceptor with a connection of our own.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(x.port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  x.acceptor.join();
  ::close(x.listener);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(x.m);
    connections.swap(x.connections);
  }
  for (auto& t : connections) t.join();
  SSL_CTX_free(x.ctx);
}

void UpdateFake::put(const std::string& path, std::string content) {
  std::lock_guard lock(impl_->m);
  impl_->files[path] = std::make_shared<const std::string>(std::move(content));
}

void UpdateFake::script_next(const std::string& path, UpdateScript script) {
  std::lock_guard lock(impl_->m);
  impl_->once[path].push_back(std::move(script));
}

void UpdateFake::script_always(const std::string& path, UpdateScript script) {
  std::lock_guard lock(impl_->m);
  impl_->always[path] = std::move(script);
}

std::uint16_t UpdateFake::port() const { return impl_->port; }
const std::string& UpdateFake::host() const { return impl_->host; }
fs::path UpdateFake::ca_file() const { return impl_->ca_file; }
std::string UpdateFake::connect_to() const { return impl_->host + ":443:127.0.0.1:" + std::to_string(impl_->port); }
std::string UpdateFake::url(const std::string& path) const { return "https://" + impl_->host + path; }

std::vector<std::string> UpdateFake::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->requests;
}

}  // namespace quorin::fakes
