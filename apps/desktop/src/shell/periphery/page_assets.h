#pragma once
// The pages' files, compressed with brotli at build time and kept inside the program.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorin/platform/desktop.h"

namespace quorin::desktop {

struct EmbeddedAsset {
  std::string_view path;  // absolute, "/index.html"
  std::string_view content_type;
  std::string_view brotli;
  std::string_view sha256;  // scripts only: the base64 of the uncompressed file's SHA-256
};

// The pages built into the program (generated at build time, linked into the program only).
std::span<const EmbeddedAsset> embedded_page_assets();

std::optional<std::string> brotli_decompress(std::string_view compressed);

// Looks pages up by path and decompresses them on each request.
platform::PageSource page_source(std::span<const EmbeddedAsset> assets, std::string content_security_policy);

}  // namespace quorin::desktop
