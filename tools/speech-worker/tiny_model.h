#pragma once
// Writes a whisper.cpp model file (the "ggml" format) with random weights and small dimensions:
// it loads and recognises like a real model, only the text is meaningless.
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorin::worker {

struct TinyModelShape {
  int state{64};  // width of the encoder and the decoder
  int heads{2};
  int layers{4};
  std::uint32_t seed{1};
  // When larger than the model, an unused token is lengthened so that the file has exactly this
  // size (a stand-in for a catalog model's weights, whose size is known).
  std::uint64_t file_bytes{0};
};

// False when the file cannot be written.
bool write_tiny_model(const std::filesystem::path& path, const TinyModelShape& shape = {});

// A 16 kHz mono 16-bit WAV file of a sine tone, something for such a model to recognise.
std::string tone_wav(double seconds, int amplitude, double step);

}  // namespace quorin::worker
