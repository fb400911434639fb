// The cloud text APIs' stand-in as a program, for tools and manual runs:
//   text-models-fake [--port N] [--key KEY]...
// prints "listening on 127.0.0.1:PORT" and serves until SIGINT or SIGTERM. POST /fake/script
// queues a scripted reply; GET /fake/requests lists what arrived.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serve_until_signalled.h"
#include "text_models_fake.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::vector<std::string> keys;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--key" && i + 1 < argc) {
      keys.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: text-models-fake [--port N] [--key KEY]...\n");
      return 2;
    }
  }
  return quorin::fakes::serve_until_signalled("text-models-fake", [&] {
    auto fake = std::make_unique<quorin::fakes::TextModelsFake>(port);
    fake->accept_keys(keys);
    return fake;
  });
}
