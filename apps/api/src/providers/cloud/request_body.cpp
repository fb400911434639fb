#include "providers/cloud/request_body.h"

#include <algorithm>
#include <cstring>

#include "lib/uuid.h"

namespace quorin::api::cloud {

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

}  // namespace

Result<std::size_t, std::string> MemorySource::read(std::span<char> out) {
  std::size_t n = std::min(out.size(), bytes_.size() - pos_);
  std::memcpy(out.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

void ChainSource::add(std::string bytes) {
  if (!bytes.empty()) pieces_.emplace_back(std::move(bytes));
}

void ChainSource::add(std::unique_ptr<HttpBodySource> source) { pieces_.emplace_back(std::move(source)); }

bool ChainSource::rewind() {
  for (auto& piece : pieces_)
    if (auto* source = std::get_if<std::unique_ptr<HttpBodySource>>(&piece); source && !(*source)->rewind())
      return false;
  index_ = 0;
  offset_ = 0;
  return true;
}

Result<std::size_t, std::string> ChainSource::read(std::span<char> out) {
  while (index_ < pieces_.size()) {
    auto& piece = pieces_[index_];
    if (auto* text = std::get_if<std::string>(&piece)) {
      std::size_t n = std::min(out.size(), text->size() - offset_);
      std::memcpy(out.data(), text->data() + offset_, n);
      offset_ += n;
      if (offset_ == text->size()) {
        ++index_;
        offset_ = 0;
      }
      if (n > 0) return n;
      continue;
    }
    auto n = TRY(std::get<std::unique_ptr<HttpBodySource>>(piece)->read(out));
    if (n > 0) return n;
    ++index_;
  }
  return std::size_t{0};
}

MultipartForm::MultipartForm() {
  auto id = Uuid::generate_v4().str();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  boundary_ = "quorin-" + id;
}

void MultipartForm::text(std::string_view name, std::string_view value) {
  pending_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
  pending_ += value;
  pending_ += "\r\n";
}

void MultipartForm::file(std::string_view name, std::string_view filename, std::string_view content_type,
                         SizedBody body) {
  pending_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"; filename=\"" +
              std::string(filename) + "\"\r\nContent-Type: " + std::string(content_type) + "\r\n\r\n";
  length_ += pending_.size() + body.length;
  chain_.add(std::move(pending_));
  pending_.clear();
  chain_.add(std::move(body.source));
  pending_ = "\r\n";
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

SizedBody MultipartForm::finish() && {
  pending_ += "--" + boundary_ + "--\r\n";
  length_ += pending_.size();
  chain_.add(std::move(pending_));
  return SizedBody{std::make_unique<ChainSource>(std::move(chain_)), length_};
}

bool valid_media_type(std::string_view type) {
  auto slash = type.find('/');
  return slash != std::string_view::npos && is_token(type.substr(0, slash)) && is_token(type.substr(slash + 1));
}

Result<std::uint64_t, std::string> drain(HttpBodySource& body, std::string* copy) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto n = TRY(body.read(buffer));
    if (n == 0) return total;
    total += n;
    if (copy) copy->append(buffer.data(), n);
  }
}

}  // namespace quorin::api::cloud
