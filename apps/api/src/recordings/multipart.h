#pragma once
// A strict streaming reader of multipart/form-data bodies: part headers are parsed whole (small
// and capped), part data is handed out as it arrives and never buffered beyond one body frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/http.h"
#include "lib/result.h"

namespace quorin::api {

struct MultipartError {
  enum class Kind { timed_out, malformed, body_failed };
  Kind kind{Kind::malformed};
  std::string text;
};

class MultipartReader {
 public:
  struct Part {
    std::string name;  // the name parameter of its content disposition; empty when absent
    std::optional<std::string> filename;
    std::string content_type;
  };

  // The boundary of a "multipart/form-data" content type; nullopt for any other type or a
  // missing or invalid boundary.
  static std::optional<std::string> boundary_of(std::string_view content_type);

  MultipartReader(BodySource& body, std::string boundary);

  // Moves to the next part (skipping what is left of the current one) and reads its headers;
  // nullopt after the closing delimiter.
  Result<std::optional<Part>, MultipartError> next_part(SteadyTime deadline);
  // Copies the next bytes of the current part into `out`; 0 at the end of the part.
  Result<std::size_t, MultipartError> read(std::span<char> out, SteadyTime deadline);

 private:
  enum class State { preamble, headers, data, after_delimiter, done };
  Result<bool, MultipartError> fill(SteadyTime deadline);  // false at the end of the body
  Result<void, MultipartError> need(std::size_t bytes, SteadyTime deadline);
  std::string_view pending() const { return std::string_view(buf_).substr(pos_); }
  Result<std::size_t, MultipartError> read_data(std::span<char> out, SteadyTime deadline, bool discard);
  Result<bool, MultipartError> after_delimiter(SteadyTime deadline);
  Result<Part, MultipartError> read_headers(SteadyTime deadline);

  BodySource& body_;
  std::string delimiter_;  // CRLF "--" boundary
  std::string buf_;
  std::size_t pos_{0};
  bool body_ended_{false};
  State state_{State::preamble};
};

}  // namespace quorin::api
