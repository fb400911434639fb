// The stored and wire forms of recordings and uploads, and the metadata check.
#include <gtest/gtest.h>

#include "recordings/record.h"
#include "recordings/wire.h"
#include "recordings_support.h"

namespace quorin::api {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kMeta = std::string(R"({"id":")") + kId +
                          R"(","created_at_ms":1,"mime_type":"audio/wav","byte_length":10,"duration_ms":5,)"
                          R"("input_language":"he","capture_state":"complete"})";

Result<Recording, std::string> parse_recording(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  return Recording::from_json(*v);
}

std::string recording_with(std::string_view metadata, std::string_view storage, std::string_view audio) {
  return "{\"metadata\":" + std::string(metadata) + ",\"storage\":" + std::string(storage) +
         ",\"audio\":" + std::string(audio) + "}";
}

TEST(RecordingRecordTest, WritesCompactInFieldOrderAndReadsBack) {
  Recording r{testing::metadata_for(10, *Uuid::parse(kId)), RecordingStorage::self_hosted_server,
              AudioState::uploading(3)};
  r.metadata.created_at_ms = 1;
  r.metadata.duration_ms = 5;
  r.metadata.input_language = InputLanguage::he;
  std::string text = to_json_text(r);
  EXPECT_EQ(text, recording_with(kMeta, R"("self_hosted_server")", R"({"state":"uploading","received_bytes":3})"));
  EXPECT_EQ(parse_recording(text), r);
  r.audio = AudioState::deleted();
  EXPECT_NE(to_json_text(r).find(R"("audio":{"state":"deleted"})"), std::string::npos);
}

TEST(RecordingRecordTest, ReadingRulesTable) {
  const std::string saved = R"({"state":"saved"})";
  const std::string meta_prefix = std::string(R"({"id":")") + kId + R"(","created_at_ms":)";
  auto meta_with = [&](std::string_view field, std::string_view value) {
    auto v = json::parse_strict(kMeta).value();
    v[std::string(field)] = json::parse_strict(value).value();
    return v.dump();
  };
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {recording_with(kMeta, R"("browser")", saved), true},
      {recording_with(kMeta, R"("cloud")", saved), false},
      {recording_with(kMeta, R"({"browser":null})", saved), true},
      {recording_with(kMeta, R"("self_hosted_server")", R"({"state":"Saved"})"), false},
      {recording_with(kMeta, R"("self_hosted_server")", R"({"state":"uploading"})"), false},
      {recording_with(kMeta, R"("self_hosted_server")", R"({"received_bytes":4,"state":"uploading"})"), true},
      {recording_with(kMeta, R"("self_hosted_server")", R"({"state":"saved","received_bytes":0})"), false},
      {recording_with(kMeta, R"("self_hosted_server")", R"(["uploading",4])"), true},
      {recording_with(kMeta, R"("self_hosted_server")", R"("saved")"), false},
      {R"({"metadata":)" + kMeta + R"(,"metadata":)" + kMeta + R"(,"storage":"browser","audio":{"state":"saved"}})",
       false},
      {recording_with(kMeta, R"("browser")", saved).insert(1, R"("extra":1,)"), false},
      {"[" + kMeta + R"(,"browser",{"state":"saved"}])", true},
      {"[" + kMeta + R"(,"browser"])", false},
      {"[" + kMeta + R"(,"browser",{"state":"saved"},1])", false},
      {recording_with(meta_with("created_at_ms", "1.0"), R"("browser")", saved), false},
      {recording_with(meta_with("byte_length", "-1"), R"("browser")", saved), false},
      {recording_with(meta_with("byte_length", "1e3"), R"("browser")", saved), false},
      {recording_with(meta_with("capture_state", R"({"complete":null})"), R"("browser")", saved), true},
      {recording_with(meta_with("capture_state", R"({"complete":1})"), R"("browser")", saved), false},
      {recording_with(meta_with("input_language", R"("fr")"), R"("browser")", saved), false},
      {recording_with(meta_with("id", R"("{0F8FAD5B-D9CB-469F-A165-70867728950E}")"), R"("browser")", saved), true},
      {recording_with(meta_with("id", R"("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")"), R"("browser")", saved),
       true},
      {recording_with(meta_with("id", R"("0F8FAD5BD9CB469FA16570867728950E")"), R"("browser")", saved), true},
      {recording_with(meta_with("id", R"("0f8fad5b")"), R"("browser")", saved), false},
      {recording_with(kMeta, R"("browser")", saved) + "\r\n", true},
      {recording_with(kMeta, R"("browser")", saved) + "{}", false},
  };
  for (const auto& c : cases) {
    auto r = parse_recording(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error());
  }
  // Another id form is written back hyphenated and lower-case.
  auto r =
      parse_recording(recording_with(meta_with("id", R"("0F8FAD5BD9CB469FA16570867728950E")"), R"("browser")", saved));
  ASSERT_TRUE(r);
  EXPECT_NE(to_json_text(*r).find(kId), std::string::npos);
  EXPECT_NE(to_json_text(*r).find(R"("storage":"browser")"), std::string::npos);
}

TEST(RecordingRecordTest, ExtentsCutIntoSixtyFourKiB) {
  const std::pair<std::uint64_t, std::vector<AudioExtent>> cases[] = {
      {1, {{0, 0, 1}}},
      {65536, {{0, 0, 65536}}},
      {65537, {{0, 0, 65536}, {1, 65536, 1}}},
      {131072, {{0, 0, 65536}, {1, 65536, 65536}}},
  };
  for (const auto& [n, extents] : cases) EXPECT_EQ(audio_extents(n), extents) << n;
  EXPECT_EQ(
      extents_json(65537),
      R"([{"sequence":0,"byte_offset":0,"byte_length":65536},{"sequence":1,"byte_offset":65536,"byte_length":1}])");
}

TEST(RecordingRecordTest, FolderNamesAreLowerCaseAndDifferBySuffix) {
  auto id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(stored_recording_dir("/r", id), std::filesystem::path("/r") / kId);
  EXPECT_EQ(uploading_dir("/r", id), std::filesystem::path("/r") / (std::string(kId) + ".uploading"));
}

TEST(UploadRecordsTest, JournalSkipsUnknownKeysButNothingElseDoes) {
  const std::string identity = R"({"metadata":)" + kMeta + R"(,"sha256":"ab"})";
  auto journal = [&](std::string_view extra) {
    return R"({"identity":)" + identity + R"(,"session_id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","offset":)" +
           std::string(extra) + "}";
  };
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {journal(R"(4,"expires_at_ms":9,"note":1)"), true},
      {journal(R"(18446744073709551615,"expires_at_ms":9)"), true},
      {journal(R"(-1,"expires_at_ms":9)"), false},
      {journal(R"(1.0,"expires_at_ms":9)"), false},
      {journal(R"(1e3,"expires_at_ms":9)"), false},
      {journal(R"(4,"offset":5,"expires_at_ms":9)"), false},
      {R"({"identity":)" + identity + R"(,"expires_at_ms":9})", false},
      {"[" + identity + R"(,")" + kId + R"(",4,9])", true},
      {"[" + identity + R"(,")" + kId + R"(",4,9,1])", false},
  };
  for (const auto& c : cases) {
    auto v = json::parse_strict(c.text);
    bool ok = v && Journal::from_json(*v).has_value();
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  auto missing =
      Journal::from_json(json::parse_strict(R"({"identity":)" + identity + R"(,"expires_at_ms":9})").value());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("session_id"), std::string::npos);
  // A braced, upper-case session id is written back in the canonical form.
  auto read = Journal::from_json(json::parse_strict(journal(R"(4,"expires_at_ms":9)")).value());
  ASSERT_TRUE(read);
  EXPECT_NE(to_json_text(*read).find(std::string(R"("session_id":")") + kId), std::string::npos);

  auto strict_identity =
      Identity::from_json(json::parse_strict(R"({"metadata":)" + kMeta + R"(,"sha256":"a","x":1})").value());
  EXPECT_FALSE(strict_identity);
  EXPECT_FALSE(json::parse_strict(R"({"metadata":)" + kMeta + R"(,"sha256":"a","sha256":"b"})"));
}

TEST(UploadRecordsTest, EnvelopeVersionForms) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"api_version":"1","data":0})", true},
      {R"({"api_version":{"1":null},"data":0})", true},
      {R"(["1",0])", true},
      {R"({"api_version":{"1":1},"data":0})", false},
      {R"({"api_version":"2","data":0})", false},
      {R"({"api_version":1,"data":0})", false},
      {R"({"api_version":"1.0","data":0})", false},
      {R"({"data":0})", false},
      {R"({"api_version":"1","data":0,"x":1})", false},
  };
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(read_version_one_envelope(json::parse_strict(text).value()).has_value(), ok) << text;
}

TEST(MetadataValidationTest, BoundsAndMediaTypes) {
  constexpr std::uint64_t k53 = 9007199254740992ULL;
  auto base = testing::metadata_for(100);
  struct Case {
    std::function<void(RecordingMetadata&)> change;
    std::uint64_t max_upload;
    bool ok;
  };
  const Case cases[] = {
      {[](auto&) {}, 100, true},
      {[](auto& m) { m.byte_length = 0; }, 100, false},
      {[](auto& m) { m.byte_length = 101; }, 100, false},
      {[&](auto& m) { m.byte_length = k53; }, UINT64_MAX, false},
      {[&](auto& m) { m.byte_length = k53 - 1; }, UINT64_MAX, true},
      {[&](auto& m) { m.created_at_ms = k53; }, 100, false},
      {[&](auto& m) { m.created_at_ms = k53 - 1; }, 100, true},
      {[&](auto& m) { m.duration_ms = k53; }, 100, false},
      {[](auto& m) { m.duration_ms = 0; }, 100, true},
      {[](auto& m) { m.mime_type = "audio/"; }, 100, true},
      {[](auto& m) { m.mime_type = "audio"; }, 100, false},
      {[](auto& m) { m.mime_type = "Audio/wav"; }, 100, false},
      {[](auto& m) { m.mime_type = "audio/" + std::string(122, 'x'); }, 100, true},
      {[](auto& m) { m.mime_type = "audio/" + std::string(123, 'x'); }, 100, false},
      {[](auto& m) { m.mime_type = "audio/webm; codecs=opus"; }, 100, true},
      {[](auto& m) { m.mime_type = "audio/w\tav"; }, 100, false},
      {[](auto& m) { m.mime_type = "audio/w\nav"; }, 100, false},
      {[](auto& m) { m.mime_type = "audio/w\x7f"; }, 100, false},
      {[](auto& m) { m.mime_type = "audio/w\xc2\x85"; }, 100, false},
      {[](auto& m) { m.mime_type = "audio/w\xc3\xa4v"; }, 100, true},
      {[](auto& m) { m.capture_state = CaptureState::capturing; }, 100, false},
      {[](auto& m) { m.capture_state = CaptureState::interrupted; }, 100, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto m = base;
    cases[i].change(m);
    auto r = validate_recording_metadata(cases[i].max_upload, m);
    EXPECT_EQ(r.has_value(), cases[i].ok) << "case " << i;
    if (!r) {
      EXPECT_EQ(r.error().message, kInvalidMetadataMessage);
      EXPECT_FALSE(r.error().retryable);
    }
  }
  EXPECT_TRUE(is_lowercase_sha256(std::string(64, 'a')));
  EXPECT_FALSE(is_lowercase_sha256(std::string(63, 'a')));
  EXPECT_FALSE(is_lowercase_sha256(std::string(65, 'a')));
  EXPECT_FALSE(is_lowercase_sha256(std::string(63, 'a') + "A"));
}

}  // namespace
}  // namespace quorin::api
