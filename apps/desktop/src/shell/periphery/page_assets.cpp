#include "shell/periphery/page_assets.h"

#include <brotli/decode.h>

#include <memory>

namespace quorin::desktop {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  for (;;) {
    std::uint8_t chunk[16384];
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_ERROR || (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0))
      return std::nullopt;
  }
}

platform::PageSource page_source(std::span<const EmbeddedAsset> assets, std::string content_security_policy) {
  auto find = [assets](std::string_view path) -> std::optional<platform::Asset> {
    for (const auto& asset : assets) {
      if (asset.path != path) continue;
      auto bytes = brotli_decompress(asset.brotli);
      if (!bytes) return std::nullopt;
      return platform::Asset{std::string(asset.content_type), std::move(*bytes)};
    }
    return std::nullopt;
  };
  return platform::PageSource{find, std::move(content_security_policy)};
}

}  // namespace quorin::desktop
