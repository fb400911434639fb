// Writes the tests' small llama.cpp model (random weights) to the path it is given, for the
// whole-program tests that import one as a user would.
#include <cstdio>

#include "tiny_gguf.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tiny-text-model PATH\n");
    return 2;
  }
  return quorin::text_worker::write_tiny_text_model(argv[1]) ? 0 : 1;
}
