#include "tiny_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quorin::worker {

namespace {

// Dimensions whisper.cpp fixes for every model: 30 s windows of 80 mel bands, the English
// vocabulary (its special tokens sit at fixed ids) and 448 decoder positions.
constexpr int kVocab = 51864;
constexpr int kTextTokens = 50256;  // the first special token's id: the end of text
constexpr int kFirstWord = 1;
constexpr int kAudioCtx = 1500;
constexpr int kTextCtx = 448;
constexpr int kMels = 80;
constexpr int kFft = 201;
constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int kTypeF32 = 0;
constexpr int kTypeF16 = 1;

class Writer {
 public:
  Writer(std::FILE* f, std::uint32_t seed) : f_(f), rng_(seed) {}
  void i32(std::int32_t v) { ok_ = ok_ && std::fwrite(&v, sizeof v, 1, f_) == 1; }
  void bytes(const void* p, std::size_t n) { ok_ = ok_ && (n == 0 || std::fwrite(p, 1, n, f_) == n); }
  void random_f32(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (auto& x : v) x = dist_(rng_) * scale;
    bytes(v.data(), v.size() * sizeof(float));
  }
  // Half precision of small values in [-scale, scale], scale below 2.
  void random_f16(std::size_t n, float scale) {
    std::vector<std::uint16_t> v(n);
    for (auto& x : v) x = to_half(dist_(rng_) * scale);
    bytes(v.data(), v.size() * sizeof(std::uint16_t));
  }
  std::vector<float> random(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (auto& x : v) x = dist_(rng_) * scale;
    return v;
  }
  // One tensor: its header, then its data (random when none is given); 1-D tensors and biases
  // are 32-bit floats.
  void tensor(const std::string& name, std::vector<int> dims, bool half, const std::vector<float>* data = nullptr) {
    i32(static_cast<std::int32_t>(dims.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? kTypeF16 : kTypeF32);
    std::size_t n = 1;
    for (int d : dims) {
      i32(d);
      n *= static_cast<std::size_t>(d);
    }
    bytes(name.data(), name.size());
    if (data && half) {
      std::vector<std::uint16_t> h(n);
      for (std::size_t i = 0; i < n; ++i) h[i] = to_half((*data)[i]);
      bytes(h.data(), h.size() * sizeof(std::uint16_t));
    } else if (data) {
      bytes(data->data(), n * sizeof(float));
    } else if (half) {
      random_f16(n, 0.05f);
    } else {
      random_f32(n, 0.05f);
    }
  }
  bool ok() const { return ok_; }

 private:
  static std::uint16_t to_half(float f) {
    // Enough for |f| < 2: sign, a biased exponent and the top ten mantissa bits.
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0) return sign;
    return static_cast<std::uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3ff));
  }
  std::FILE* f_;
  std::mt19937 rng_;
  std::uniform_real_distribution<float> dist_{-1.0f, 1.0f};
  bool ok_{true};
};

void attention(Writer& w, const std::string& prefix, int s) {
  w.tensor(prefix + "query.weight", {s, s}, true);
  w.tensor(prefix + "query.bias", {s}, false);
  w.tensor(prefix + "key.weight", {s, s}, true);
  w.tensor(prefix + "value.weight", {s, s}, true);
  w.tensor(prefix + "value.bias", {s}, false);
  w.tensor(prefix + "out.weight", {s, s}, true);
  w.tensor(prefix + "out.bias", {s}, false);
}

void block(Writer& w, const std::string& prefix, int s, bool cross) {
  w.tensor(prefix + "mlp_ln.weight", {s}, false);
  w.tensor(prefix + "mlp_ln.bias", {s}, false);
  w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, true);
  w.tensor(prefix + "mlp.0.bias", {4 * s}, false);
  w.tensor(prefix + "mlp.2.weight", {4 * s, s}, true);
  w.tensor(prefix + "mlp.2.bias", {s}, false);
  w.tensor(prefix + "attn_ln.weight", {s}, false);
  w.tensor(prefix + "attn_ln.bias", {s}, false);
  attention(w, prefix + "attn.", s);
  if (cross) {
    w.tensor(prefix + "cross_attn_ln.weight", {s}, false);
    w.tensor(prefix + "cross_attn_ln.bias", {s}, false);
    attention(w, prefix + "cross_attn.", s);
  }
}

// The model with `padding` more bytes in the last text token, which decoding never reaches.
bool write_model(const std::filesystem::path& path, const TinyModelShape& shape, std::uint64_t padding) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) return false;
  Writer w(f, shape.seed);
  const int s = shape.state;
  w.i32(static_cast<std::int32_t>(kMagic));
  for (int v :
       {kVocab, kAudioCtx, s, shape.heads, shape.layers, kTextCtx, s, shape.heads, shape.layers, kMels, kTypeF16})
    w.i32(v);
  w.i32(kMels);
  w.i32(kFft);
  w.random_f32(static_cast<std::size_t>(kMels) * kFft, 0.01f);
  // The text tokens (whisper.cpp names the special ones itself). Decoding looks up " ".
  w.i32(kTextTokens);
  for (int i = 0; i < kTextTokens; ++i) {
    std::string token = i == 0 ? " " : i == kFirstWord ? " hello" : " w" + std::to_string(i);
    if (i == kTextTokens - 1) token.append(padding, ' ');
    w.i32(static_cast<std::int32_t>(token.size()));
    w.bytes(token.data(), token.size());
  }

  w.tensor("encoder.positional_embedding", {s, kAudioCtx}, false);
  w.tensor("encoder.conv1.weight", {3, kMels, s}, true);
  w.tensor("encoder.conv1.bias", {1, s}, false);
  w.tensor("encoder.conv2.weight", {3, s, s}, true);
  w.tensor("encoder.conv2.bias", {1, s}, false);
  w.tensor("encoder.ln_post.weight", {s}, false);
  w.tensor("encoder.ln_post.bias", {s}, false);
  for (int i = 0; i < shape.layers; ++i) block(w, "encoder.blocks." + std::to_string(i) + ".", s, false);
  w.tensor("decoder.positional_embedding", {s, kTextCtx}, false);
  // The decoder's last layer norm maps every state onto a fixed mix of two embeddings: the text
  // token kFirstWord (chosen first, as the end may not come first) and the end of text, so a
  // window decodes in two confident steps instead of running to the token limit at every
  // fallback temperature.
  auto embedding = w.random(static_cast<std::size_t>(s) * kVocab, 0.05f);
  std::vector<float> direction(static_cast<std::size_t>(s), 0.0f);
  for (auto [token, weight] : {std::pair{kFirstWord, 20.0f}, std::pair{kTextTokens, 40.0f}}) {
    for (int i = 0; i < s; ++i) {
      auto& x = embedding[static_cast<std::size_t>(token) * s + i];
      x *= 10.0f;
      direction[i] += weight * x;
    }
  }
  const std::vector<float> zeros(static_cast<std::size_t>(s), 0.0f);
  w.tensor("decoder.token_embedding.weight", {s, kVocab}, true, &embedding);
  w.tensor("decoder.ln.weight", {s}, false, &zeros);
  w.tensor("decoder.ln.bias", {s}, false, &direction);
  for (int i = 0; i < shape.layers; ++i) block(w, "decoder.blocks." + std::to_string(i) + ".", s, true);
  bool ok = w.ok();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool write_tiny_model(const std::filesystem::path& path, const TinyModelShape& shape) {
  if (!write_model(path, shape, 0)) return false;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  return shape.file_bytes <= size || write_model(path, shape, shape.file_bytes - size);
}

std::string tone_wav(double seconds, int amplitude, double step) {
  auto n = static_cast<std::uint32_t>(seconds * 16000);
  std::string wav = "RIFF";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    wav += static_cast<char>(v & 0xff);
    wav += static_cast<char>(v >> 8);
  };
  u32(36 + 2 * n);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  wav += "data";
  u32(2 * n);
  for (std::uint32_t i = 0; i < n; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(amplitude * std::sin(i * step))));
  return wav;
}

}  // namespace quorin::worker
