// The sign-in services' stand-in as a program, for tools and manual runs:
//   identity-fake [--port N] [--project ID] [--key KEY]
// prints "listening on 127.0.0.1:PORT" and serves until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "identity_fake.h"
#include "serve_until_signalled.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  quorin::fakes::IdentityFakeOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--project" && i + 1 < argc) {
      options.project_id = argv[++i];
    } else if (a == "--key" && i + 1 < argc) {
      options.api_key = argv[++i];
    } else {
      std::fprintf(stderr, "usage: identity-fake [--port N] [--project ID] [--key KEY]\n");
      return 2;
    }
  }
  return quorin::fakes::serve_until_signalled(
      "identity-fake", [&] { return std::make_unique<quorin::fakes::IdentityFake>(options, port); });
}
