// Build step: compresses every built page file with brotli and writes them as a C++ table, with
// each script's SHA-256 for the security policy, so the program need not hash them at start.
// Usage: embed_assets <dist folder> <output .cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/crypto.h"

namespace fs = std::filesystem;

namespace {

std::string content_type(const fs::path& file) {
  static const std::map<std::string, std::string> types{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".mp4", "video/mp4"},
      {".wasm", "application/wasm"},
  };
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

// The base64 of the bytes' SHA-256, as a security policy names a script.
std::string sha256_base64(const std::string& bytes) {
  quorin::Sha256 digest;
  digest.update(bytes);
  const auto sum = digest.finish();
  return quorin::base64_encode({reinterpret_cast<const char*>(sum.data()), sum.size()});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_assets <dist folder> <output .cpp>\n");
    return 2;
  }
  fs::path dist(argv[1]);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "embed_assets: no files in %s\n", argv[1]);
    return 1;
  }

  std::ostringstream out;
  out << "// Generated at build time from the built pages: each file compressed with brotli.\n"
      << "#include \"shell/periphery/page_assets.h\"\n\nnamespace quorin::desktop {\nnamespace {\n";
  std::ostringstream table;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string packed = compress(bytes);
    if (packed.empty()) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", files[i].c_str());
      return 1;
    }
    out << "const unsigned char a" << i << "[] = {";
    for (std::size_t b = 0; b < packed.size(); ++b) {
      if (b % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ",";
    }
    out << "\n};\n";
    const std::string digest = files[i].extension() == ".js" ? sha256_base64(bytes) : "";
    table << "    {\"/" << fs::relative(files[i], dist).generic_string() << "\", \"" << content_type(files[i])
          << "\", {reinterpret_cast<const char*>(a" << i << "), sizeof a" << i << "}, \"" << digest << "\"},\n";
  }
  out << "const EmbeddedAsset kAssets[] = {\n"
      << table.str() << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_page_assets() { return kAssets; }\n\n}  // namespace "
         "quorin::desktop\n";

  // Rewritten only when it changes, so an unchanged page does not rebuild the program.
  std::string text = out.str();
  std::ifstream old(argv[2], std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous != text) std::ofstream(argv[2], std::ios::binary) << text;
  return 0;
}
