// The cloud speech services' stand-in as a program, for tools and manual runs:
//   cloud-fake [--port N] [--text TEXT] [--key KEY]...
// prints "listening on 127.0.0.1:PORT" and serves until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_fake.h"
#include "serve_until_signalled.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::optional<std::string> text;
  std::vector<std::string> keys;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--text" && i + 1 < argc) {
      text = argv[++i];
    } else if (a == "--key" && i + 1 < argc) {
      keys.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: cloud-fake [--port N] [--text TEXT] [--key KEY]...\n");
      return 2;
    }
  }
  return quorin::fakes::serve_until_signalled("cloud-fake", [&] {
    auto fake = std::make_unique<quorin::fakes::CloudFake>(port);
    if (text) fake->set_transcript(*text);
    fake->accept_keys(keys);
    return fake;
  });
}
