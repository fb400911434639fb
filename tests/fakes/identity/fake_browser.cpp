// A stand-in for the user's browser, installed as "xdg-open" first on a test's PATH: it loads the
// address it is given and follows the redirects, as a browser would after the user chose an
// account, so the sign-in's authorization page sends it back to the program's loopback page.
// Only http addresses on 127.0.0.1 are loaded.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http_client.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xdg-open ADDRESS\n");
    return 2;
  }
  auto client = quorin::api::HttpClient::create({});
  if (!client) return 1;
  std::string address = argv[1];
  for (int hop = 0; hop < 5; ++hop) {
    if (!address.starts_with("http://127.0.0.1:")) return 3;
    quorin::api::HttpRequest request;
    request.url = address;
    auto reply = (*client)->send(request, [](unsigned) { return 1u << 20; }, {});
    if (!reply) return 4;
    auto location = reply->header("location");
    if (reply->status / 100 != 3 || !location) return 0;
    address = std::string(*location);
  }
  return 5;
}
