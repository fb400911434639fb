// Build step: draws the product mark (the tray's waveform) as the pages' images: the about
// view's "quorin-icon.png" and the favicons; or, with --icon, the desktop menu's icon.
// Usage: page_icons <dist folder> | page_icons --icon <file> <size>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/tray/tray_mark.h"

namespace fs = std::filesystem;

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG of the mark, each row unfiltered.
bool write_png(const fs::path& path, std::uint32_t size) {
  const auto pixels = quorin::desktop::render_tray_mark(size, 0);
  std::string raw;
  for (std::uint32_t y = 0; y < size; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(pixels.data()) + std::size_t(y) * size * 4, std::size_t(size) * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  packed.resize(packed_size);
  std::string header;
  put_u32(header, size);
  put_u32(header, size);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  out << png;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--icon") {
    if (write_png(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])))) return 0;
    std::fprintf(stderr, "page_icons: cannot write %s\n", argv[2]);
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_icons <dist folder> | page_icons --icon <file> <size>\n");
    return 2;
  }
  const fs::path dist = argv[1];
  // The about view shows the mark at 48 px; 96 keeps it sharp on doubled screens.
  const std::array<std::pair<const char*, std::uint32_t>, 4> images{
      {{"quorin-icon.png", 96}, {"favicon-16.png", 16}, {"favicon-32.png", 32}, {"apple-touch-icon.png", 180}}};
  for (const auto& [name, size] : images)
    if (!write_png(dist / name, size)) {
      std::fprintf(stderr, "page_icons: cannot write %s\n", (dist / name).c_str());
      return 1;
    }
  return 0;
}
