// Serves the local service on 127.0.0.1 for tools and tests. Not part of the program: the
// program never listens on a socket. Every request must carry the per-run token.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "loopback_server.h"
#include "service/service_router.h"
#include "text_probe.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  bool text_probe = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--model-catalog" && i + 1 < argc) {
      // Test catalogs point the engine's downloads at a local hosting stand-in.
      std::ifstream in(argv[++i], std::ios::binary);
      std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto used = quorin::api::use_model_catalog(document); !in || !used) {
        std::fprintf(stderr, "api-serve: unusable model catalog %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--text-model-catalog" && i + 1 < argc) {
      // The local text models' weights, likewise from a local stand-in.
      std::ifstream in(argv[++i], std::ios::binary);
      std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto used = quorin::api::use_text_model_catalog(document); !in || !used) {
        std::fprintf(stderr, "api-serve: unusable text model catalog %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--text-probe") {
      // Adds the tool's own route for trying the text engine by hand.
      text_probe = true;
    } else {
      std::fprintf(stderr,
                   "usage: api-serve [--port N] [--model-catalog FILE] [--text-model-catalog FILE] [--text-probe]\n");
      return 2;
    }
  }
  const char* token = std::getenv("QUORIN_SERVE_TOKEN");
  if (!token || !*token) {
    std::fprintf(stderr, "api-serve: set QUORIN_SERVE_TOKEN; requests must carry it as x-serve-token\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  auto router = quorin::api::build_router(quorin::api::kDesktopStaticDir);
  try {
    quorin::tools::LoopbackServer server(
        [router, text_probe](quorin::api::Request& r) {
          if (text_probe && r.path() == quorin::tools::kTextProbePath) return quorin::tools::text_probe(r);
          return router.handle(r);
        },
        std::string(token), port);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    server.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "api-serve: %s\n", e.what());
    return 1;
  }
  return 0;
}
