#pragma once
// Request bodies assembled from pieces held in memory and streamed pieces: the multipart forms of
// OpenAI and xAI, and the inline Gemini document around its base64 audio.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/http_client.h"

namespace quorin::api::cloud {

// Bytes held in memory.
class MemorySource final : public HttpBodySource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t, std::string> read(std::span<char> out) override;
  bool rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  std::string bytes_;
  std::size_t pos_{0};
};

// Pieces sent one after the other.
class ChainSource final : public HttpBodySource {
 public:
  void add(std::string bytes);
  void add(std::unique_ptr<HttpBodySource> source);
  Result<std::size_t, std::string> read(std::span<char> out) override;
  bool rewind() override;

 private:
  std::vector<std::variant<std::string, std::unique_ptr<HttpBodySource>>> pieces_;
  std::size_t index_{0};
  std::size_t offset_{0};
};

struct SizedBody {
  std::unique_ptr<HttpBodySource> source;
  std::uint64_t length{0};
};

// A multipart/form-data body whose fields keep the order they are added in.
class MultipartForm {
 public:
  MultipartForm();
  void text(std::string_view name, std::string_view value);
  void file(std::string_view name, std::string_view filename, std::string_view content_type, SizedBody body);
  std::string content_type() const;
  SizedBody finish() &&;

 private:
  std::string boundary_;
  std::string pending_;
  ChainSource chain_;
  std::uint64_t length_{0};
};

// A media type a multipart part header can carry ("type/subtype" of token characters).
bool valid_media_type(std::string_view type);

// Drains a body (tests and benchmarks); the byte count, or the body's error.
Result<std::uint64_t, std::string> drain(HttpBodySource& body, std::string* copy = nullptr);

}  // namespace quorin::api::cloud
