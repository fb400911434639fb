#include "tiny_gguf.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quorin::text_worker {

namespace {

// GGUF value and tensor types.
enum : std::uint32_t { kU32 = 4, kI32 = 5, kF32 = 6, kBool = 7, kString = 8, kArray = 9 };
constexpr std::uint32_t kTensorF32 = 0;
constexpr std::uint64_t kAlign = 32;
// Token types of the vocabulary.
constexpr std::int32_t kUnknown = 2, kControl = 3, kByte = 6;
// Three special tokens, then one token per byte.
constexpr int kFirstByte = 3;
constexpr int kVocab = kFirstByte + 256;

class Buffer {
 public:
  void raw(const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); }
  template <class T>
  void put(T v) {
    raw(&v, sizeof v);
  }
  void str(const std::string& s) {
    put<std::uint64_t>(s.size());
    raw(s.data(), s.size());
  }
  void key(const std::string& k, std::uint32_t type) {
    str(k);
    put(type);
    ++keys;
  }
  void u32(const std::string& k, std::uint32_t v) {
    key(k, kU32);
    put(v);
  }
  void f32(const std::string& k, float v) {
    key(k, kF32);
    put(v);
  }
  std::string bytes;
  std::uint64_t keys{0};
};

struct Tensor {
  std::string name;
  std::vector<std::uint64_t> dims;  // innermost first
  std::vector<float> data;
};

}  // namespace

bool write_tiny_text_model(const std::filesystem::path& path, const TinyTextModelShape& shape) {
  const int n = shape.embedding, ff = 2 * shape.embedding;
  std::mt19937 rng(shape.seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  auto random = [&](std::size_t count, float scale) {
    std::vector<float> v(count);
    for (auto& x : v) x = normal(rng) * scale;
    return v;
  };
  auto matrix = [&](std::string name, std::uint64_t in, std::uint64_t out) {
    return Tensor{std::move(name), {in, out}, random(in * out, 0.02f)};
  };

  // The answer's chain: '"' then 'o' then 'k' then '"'. Each token of the chain points its
  // embedding along one axis; the next token's output row reads that axis. Every embedding also
  // holds a constant axis, which the rows of white space read negatively: without it, white space
  // (the lowest byte values) would win wherever the model has no preference.
  const int quote = kFirstByte + '"', o = kFirstByte + 'o', k = kFirstByte + 'k';
  constexpr int kConstant = 3;
  std::vector<float> embed = random(std::size_t(kVocab) * n, 0.02f);
  std::vector<float> output(std::size_t(kVocab) * n, 0.0f);
  const std::pair<int, int> chain[] = {{quote, o}, {o, k}, {k, quote}};
  for (int axis = 0; axis < 3; ++axis) {
    auto [from, to] = chain[axis];
    std::fill_n(embed.begin() + std::ptrdiff_t(from) * n, n, 0.0f);
    embed[std::size_t(from) * n + axis] = 1.0f;
    output[std::size_t(to) * n + axis] = 4.0f;
  }
  for (int t = 0; t < kVocab; ++t) embed[std::size_t(t) * n + kConstant] = 1.0f;
  for (char space : {' ', '\t', '\n', '\r'}) output[std::size_t(kFirstByte + space) * n + kConstant] = -4.0f;
  std::vector<Tensor> tensors;
  tensors.push_back({"token_embd.weight", {std::uint64_t(n), kVocab}, std::move(embed)});
  tensors.push_back({"output_norm.weight", {std::uint64_t(n)}, std::vector<float>(n, 1.0f)});
  tensors.push_back({"output.weight", {std::uint64_t(n), kVocab}, std::move(output)});
  for (int l = 0; l < shape.layers; ++l) {
    const std::string p = "blk." + std::to_string(l) + ".";
    tensors.push_back({p + "attn_norm.weight", {std::uint64_t(n)}, std::vector<float>(n, 1.0f)});
    for (const char* m : {"attn_q", "attn_k", "attn_v", "attn_output"})
      tensors.push_back(matrix(p + m + ".weight", n, n));
    tensors.push_back({p + "ffn_norm.weight", {std::uint64_t(n)}, std::vector<float>(n, 1.0f)});
    tensors.push_back(matrix(p + "ffn_gate.weight", n, ff));
    tensors.push_back(matrix(p + "ffn_up.weight", n, ff));
    tensors.push_back(matrix(p + "ffn_down.weight", ff, n));
  }

  Buffer kv;
  kv.key("general.architecture", kString);
  kv.str("llama");
  kv.u32("llama.context_length", 8192);
  kv.u32("llama.embedding_length", n);
  kv.u32("llama.block_count", shape.layers);
  kv.u32("llama.feed_forward_length", ff);
  kv.u32("llama.attention.head_count", shape.heads);
  kv.u32("llama.attention.head_count_kv", shape.heads);
  kv.f32("llama.attention.layer_norm_rms_epsilon", 1e-5f);
  kv.key("tokenizer.ggml.model", kString);
  kv.str("llama");
  kv.key("tokenizer.ggml.tokens", kArray);
  kv.put(kString);
  kv.put<std::uint64_t>(kVocab);
  for (const char* special : {"<unk>", "<s>", "</s>"}) kv.str(special);
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    kv.str(name);
  }
  kv.key("tokenizer.ggml.scores", kArray);
  kv.put(kF32);
  kv.put<std::uint64_t>(kVocab);
  for (int t = 0; t < kVocab; ++t) kv.put(0.0f);
  kv.key("tokenizer.ggml.token_type", kArray);
  kv.put(kI32);
  kv.put<std::uint64_t>(kVocab);
  for (int t = 0; t < kVocab; ++t) kv.put(t == 0 ? kUnknown : t < kFirstByte ? kControl : kByte);
  kv.u32("tokenizer.ggml.unknown_token_id", 0);
  kv.u32("tokenizer.ggml.bos_token_id", 1);
  kv.u32("tokenizer.ggml.eos_token_id", 2);
  kv.key("tokenizer.ggml.add_bos_token", kBool);
  kv.put<std::uint8_t>(1);

  Buffer head;
  head.raw("GGUF", 4);
  head.put<std::uint32_t>(3);
  head.put<std::uint64_t>(tensors.size());
  head.put<std::uint64_t>(kv.keys);
  head.raw(kv.bytes.data(), kv.bytes.size());
  std::uint64_t offset = 0;
  for (const auto& t : tensors) {
    head.str(t.name);
    head.put<std::uint32_t>(t.dims.size());
    for (auto d : t.dims) head.put(d);
    head.put(kTensorF32);
    head.put(offset);
    offset += (t.data.size() * sizeof(float) + kAlign - 1) / kAlign * kAlign;
  }
  head.bytes.resize((head.bytes.size() + kAlign - 1) / kAlign * kAlign, '\0');
  for (const auto& t : tensors) {
    head.raw(t.data.data(), t.data.size() * sizeof(float));
    head.bytes.resize((head.bytes.size() + kAlign - 1) / kAlign * kAlign, '\0');
  }

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(head.bytes.data(), 1, head.bytes.size(), f) == head.bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok && shape.file_bytes > head.bytes.size()) {
    std::error_code ec;
    std::filesystem::resize_file(path, shape.file_bytes, ec);
    ok = !ec;
  }
  return ok;
}

}  // namespace quorin::text_worker
