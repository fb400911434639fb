#include "recordings/multipart.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorin::api {

namespace {

constexpr std::size_t kMaxHeaderBytes = 16384;
constexpr std::size_t kMaxPadding = 256;

MultipartError malformed(std::string text) { return {MultipartError::Kind::malformed, std::move(text)}; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_tchar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A header value of the form `type *( ";" name "=" ( token / quoted-string ) )`.
struct HeaderValue {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;

  const std::string* param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (iequals(k, name)) return &v;
    return nullptr;
  }
};

std::optional<HeaderValue> parse_header_value(std::string_view s) {
  HeaderValue out;
  std::size_t i = 0;
  auto skip_ows = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  auto token = [&] {
    std::size_t start = i;
    while (i < s.size() && is_tchar(s[i])) ++i;
    return std::string(s.substr(start, i - start));
  };
  skip_ows();
  out.type = token();
  if (i < s.size() && s[i] == '/') {  // a media type: type "/" subtype
    ++i;
    auto sub = token();
    if (sub.empty()) return std::nullopt;
    out.type += "/" + sub;
  }
  if (out.type.empty()) return std::nullopt;
  for (;;) {
    skip_ows();
    if (i == s.size()) return out;
    if (s[i] != ';') return std::nullopt;
    ++i;
    skip_ows();
    auto name = token();
    if (name.empty() || i == s.size() || s[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      for (;;) {
        if (i == s.size()) return std::nullopt;
        char c = s[i++];
        if (c == '"') break;
        if (c == '\\') {
          if (i == s.size()) return std::nullopt;
          c = s[i++];
        }
        value += c;
      }
    } else {
      value = token();
      if (value.empty()) return std::nullopt;
    }
    for (const auto& [k, v] : out.params)
      if (iequals(k, name)) return std::nullopt;  // a parameter given twice is ambiguous
    out.params.emplace_back(std::move(name), std::move(value));
  }
}

bool valid_boundary(std::string_view b) {
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  for (char c : b) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::strchr("'()+_,-./:=? ", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> MultipartReader::boundary_of(std::string_view content_type) {
  auto value = parse_header_value(content_type);
  if (!value || !iequals(value->type, "multipart/form-data")) return std::nullopt;
  const std::string* boundary = value->param("boundary");
  if (!boundary || !valid_boundary(*boundary)) return std::nullopt;
  return *boundary;
}

MultipartReader::MultipartReader(BodySource& body, std::string boundary)
    : body_(body), delimiter_("\r\n--" + boundary), buf_("\r\n") {}  // the first delimiter may open the body

Result<bool, MultipartError> MultipartReader::fill(SteadyTime deadline) {
  if (body_ended_) return false;
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  for (;;) {
    auto frame = body_.next(deadline);
    if (!frame) return std::unexpected(MultipartError{MultipartError::Kind::timed_out, "body idle"});
    switch (frame->kind) {
      case BodyFrame::Kind::data:
        if (frame->data.empty()) continue;
        if (pos_ == buf_.size()) {  // all consumed: take the frame as it is
          buf_ = std::move(frame->data);
          pos_ = 0;
        } else {
          buf_ += frame->data;
        }
        return true;
      case BodyFrame::Kind::trailers:
        continue;
      case BodyFrame::Kind::end:
        body_ended_ = true;
        return false;
      case BodyFrame::Kind::error:
        return std::unexpected(MultipartError{
            frame->timed_out ? MultipartError::Kind::timed_out : MultipartError::Kind::body_failed, frame->error});
    }
  }
}

Result<void, MultipartError> MultipartReader::need(std::size_t bytes, SteadyTime deadline) {
  while (pending().size() < bytes)
    if (!TRY(fill(deadline))) return std::unexpected(malformed("body ended inside the multipart framing"));
  return {};
}

Result<std::size_t, MultipartError> MultipartReader::read_data(std::span<char> out, SteadyTime deadline, bool discard) {
  const std::size_t keep = delimiter_.size() - 1;  // a tail that may be the start of a delimiter
  for (;;) {
    auto p = pending();
    // Search only as far as this call can hand out, so a large buffered frame is scanned once.
    std::size_t window = discard ? p.size() : std::min(p.size(), out.size() + keep);
    auto k = p.substr(0, window).find(delimiter_);
    if (k == 0) {
      pos_ += delimiter_.size();
      state_ = State::after_delimiter;
      return 0;
    }
    std::size_t n = k;
    if (k == std::string_view::npos) {
      // A delimiter not yet whole can only start at a CR among the last bytes of the window.
      std::size_t tail = window > keep ? window - keep : 0;
      auto cr = p.substr(tail, window - tail).find('\r');
      n = cr == std::string_view::npos ? window : tail + cr;
    }
    if (!discard) n = std::min(n, out.size());
    if (n > 0) {
      if (!discard) std::memcpy(out.data(), p.data(), n);
      pos_ += n;
      return n;
    }
    if (!TRY(fill(deadline))) return std::unexpected(malformed("body ended inside a part"));
  }
}

Result<bool, MultipartError> MultipartReader::after_delimiter(SteadyTime deadline) {
  TRY(need(2, deadline));
  if (pending().starts_with("--")) {
    pos_ += 2;
    state_ = State::done;
    // The epilogue carries nothing; read the body to its end so the request is complete.
    for (;;) {
      pos_ = buf_.size();
      if (!TRY(fill(deadline))) return false;
    }
  }
  for (std::size_t padding = 0;; ++padding) {  // transport padding before the line break
    TRY(need(1, deadline));
    char c = pending().front();
    if (c != ' ' && c != '\t') break;
    if (padding == kMaxPadding) return std::unexpected(malformed("delimiter line too long"));
    ++pos_;
  }
  TRY(need(2, deadline));
  if (!pending().starts_with("\r\n")) return std::unexpected(malformed("delimiter not followed by a line break"));
  pos_ += 2;
  state_ = State::headers;
  return true;
}

Result<MultipartReader::Part, MultipartError> MultipartReader::read_headers(SteadyTime deadline) {
  Part part;
  bool have_disposition = false, have_type = false;
  std::size_t total = 0;
  for (;;) {
    std::size_t eol;
    while ((eol = pending().find("\r\n")) == std::string_view::npos) {
      if (pending().size() > kMaxHeaderBytes - total) return std::unexpected(malformed("part headers too long"));
      if (!TRY(fill(deadline))) return std::unexpected(malformed("body ended inside part headers"));
    }
    std::string_view line = pending().substr(0, eol);
    total += eol + 2;
    if (total > kMaxHeaderBytes) return std::unexpected(malformed("part headers too long"));
    if (line.empty()) {
      pos_ += 2;
      state_ = State::data;
      return part;
    }
    auto colon = line.find(':');
    std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_tchar))
      return std::unexpected(malformed("malformed part header"));
    std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "content-disposition")) {
      auto parsed = parse_header_value(value);
      if (have_disposition || !parsed) return std::unexpected(malformed("malformed content disposition"));
      have_disposition = true;
      if (iequals(parsed->type, "form-data")) {
        if (const auto* n = parsed->param("name")) part.name = *n;
        if (const auto* f = parsed->param("filename")) part.filename = *f;
      }
    } else if (iequals(name, "content-type")) {
      if (have_type) return std::unexpected(malformed("content type given twice"));
      have_type = true;
      part.content_type = std::string(value);
    }
    pos_ += eol + 2;
  }
}

Result<std::optional<MultipartReader::Part>, MultipartError> MultipartReader::next_part(SteadyTime deadline) {
  char scratch[1];
  while (state_ == State::preamble || state_ == State::data) TRY(read_data(scratch, deadline, true));
  if (state_ == State::done) return std::nullopt;
  if (state_ == State::after_delimiter && !TRY(after_delimiter(deadline))) return std::nullopt;
  return TRY(read_headers(deadline));
}

Result<std::size_t, MultipartError> MultipartReader::read(std::span<char> out, SteadyTime deadline) {
  if (state_ != State::data || out.empty()) return 0;
  return read_data(out, deadline, false);
}

}  // namespace quorin::api
