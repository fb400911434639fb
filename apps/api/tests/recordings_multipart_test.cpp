// The streaming multipart reader.
#include <gtest/gtest.h>

#include <deque>

#include "recordings/multipart.h"
#include "recordings_support.h"

namespace quorin::api {
namespace {

// Delivers a body in frames of a fixed size, then ends (or fails).
class FramedBody final : public BodySource {
 public:
  FramedBody(std::string bytes, std::size_t frame, bool fail_at_end = false) : fail_at_end_(fail_at_end) {
    for (std::size_t i = 0; i < bytes.size(); i += frame) frames_.push_back(bytes.substr(i, frame));
  }
  std::optional<BodyFrame> next(SteadyTime) override {
    if (frames_.empty()) return fail_at_end_ ? BodyFrame::failure("reset") : BodyFrame::end();
    auto f = BodyFrame::of_data(std::move(frames_.front()));
    frames_.pop_front();
    return f;
  }

 private:
  std::deque<std::string> frames_;
  bool fail_at_end_;
};

SteadyTime later() { return std::chrono::steady_clock::now() + std::chrono::seconds(5); }

struct ReadPart {
  std::string name;
  std::optional<std::string> filename;
  std::string data;
};

Result<std::vector<ReadPart>, MultipartError> read_all(BodySource& body, std::string boundary, std::size_t out = 7) {
  MultipartReader reader(body, std::move(boundary));
  std::vector<ReadPart> parts;
  for (;;) {
    auto part = TRY(reader.next_part(later()));
    if (!part) return parts;
    ReadPart p{part->name, part->filename, {}};
    std::string buf(out, '\0');
    for (;;) {
      auto n = TRY(reader.read(buf, later()));
      if (n == 0) break;
      p.data.append(buf, 0, n);
    }
    parts.push_back(std::move(p));
  }
}

const std::string kBody =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"metadata\"\r\n"
    "Content-Type: application/json\r\n\r\n"
    "{\"a\":1}\r\n"
    "--XyZ  \r\n"
    "content-disposition: form-data; name=audio; filename=\"a \\\"b\\\".wav\"\r\n\r\n"
    "\r\na--XyZ\r\n--Xy\r\n"
    "--XyZ--\r\nepilogue";

TEST(MultipartReaderTest, PartsAndDataWhateverTheFrameSizes) {
  for (std::size_t frame : {1, 2, 5, 64, 100000}) {
    for (std::size_t out : {1, 3, 4096}) {
      FramedBody body(kBody, frame);
      auto parts = read_all(body, "XyZ", out);
      ASSERT_TRUE(parts) << frame << " " << parts.error().text;
      ASSERT_EQ(parts->size(), 2u);
      EXPECT_EQ((*parts)[0].name, "metadata");
      EXPECT_EQ((*parts)[0].data, "{\"a\":1}");
      EXPECT_EQ((*parts)[1].name, "audio");
      EXPECT_EQ((*parts)[1].filename, "a \"b\".wav");
      EXPECT_EQ((*parts)[1].data, "\r\na--XyZ\r\n--Xy");  // delimiter look-alikes are data
    }
  }
}

TEST(MultipartReaderTest, MalformedBodiesAreRefused) {
  const std::pair<std::string, MultipartError::Kind> cases[] = {
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated", MultipartError::Kind::malformed},
      {"no delimiter at all", MultipartError::Kind::malformed},
      {"--XyZ\r\n folded: header\r\n\r\nx\r\n--XyZ--", MultipartError::Kind::malformed},
      {"--XyZ\r\nNo colon\r\n\r\nx\r\n--XyZ--", MultipartError::Kind::malformed},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--", MultipartError::Kind::malformed},
      {"--XyZ\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nx\r\n--XyZ--", MultipartError::Kind::malformed},
      {"--XyZgarbage\r\n\r\nx\r\n--XyZ--", MultipartError::Kind::malformed},
      {"--XyZ\r\n" + std::string(20000, 'h') + ": v\r\n\r\nx\r\n--XyZ--", MultipartError::Kind::malformed},
  };
  for (const auto& [text, kind] : cases) {
    FramedBody body(text, 3);
    auto parts = read_all(body, "XyZ");
    ASSERT_FALSE(parts) << text.substr(0, 60);
    EXPECT_EQ(parts.error().kind, kind) << text.substr(0, 60);
  }
  FramedBody broken(kBody.substr(0, 60), 10, true);
  auto parts = read_all(broken, "XyZ");
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().kind, MultipartError::Kind::body_failed);
}

TEST(MultipartReaderTest, UnreadPartsAreSkippedAndAPartWithoutNameHasNone) {
  FramedBody body(
      "preamble\r\n--b\r\nX-Other: 1\r\n\r\nskipped data\r\n--b\r\nContent-Disposition: form-data; "
      "name=n\r\n\r\n\r\n--b--",
      4);
  MultipartReader reader(body, "b");
  auto first = reader.next_part(later());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->name, "");
  auto second = reader.next_part(later());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->name, "n");
  char c;
  EXPECT_EQ(reader.read({&c, 1}, later()), 0u);  // an empty part
  auto end = reader.next_part(later());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(MultipartReaderTest, BoundaryFromContentType) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b'()+_,-./:=?\"", "a b'()+_,-./:=?"},
      {"multipart/form-data; charset=utf-8; boundary=x", "x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"ends with space \"", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), std::nullopt},
      {"multipart/form-data; boundary=a; boundary=b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, boundary] : cases) EXPECT_EQ(MultipartReader::boundary_of(type), boundary) << type;
}

TEST(MultipartReaderTest, IdleBodyTimesOut) {
  struct Silent final : BodySource {
    std::optional<BodyFrame> next(SteadyTime) override { return std::nullopt; }
  } body;
  MultipartReader reader(body, "b");
  auto part = reader.next_part(later());
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().kind, MultipartError::Kind::timed_out);
}

}  // namespace
}  // namespace quorin::api
