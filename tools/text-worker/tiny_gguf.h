#pragma once
// Writes a small llama.cpp model file (GGUF, architecture "llama", a byte-level vocabulary) with
// random weights. Its embeddings and output are set so that after a quote it writes "ok" and
// closes the quote: a model held to a JSON schema then ends its answer instead of filling a
// string until the token limit.
#include <cstdint>
#include <filesystem>

namespace quorin::text_worker {

struct TinyTextModelShape {
  int embedding{64};
  int layers{2};
  int heads{4};
  std::uint32_t seed{1};
  // When larger than the model, zero bytes follow its weights up to this size (a stand-in for a
  // catalog model's weights, whose size is known).
  std::uint64_t file_bytes{0};
};

// False when the file cannot be written.
bool write_tiny_text_model(const std::filesystem::path& path, const TinyTextModelShape& shape = {});

}  // namespace quorin::text_worker
