// The recording routes through the router: replies, refusals with their statuses and sentences,
// and the storage budget as a client sees it.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <shared_mutex>

#include "config_support.h"
#include "jobs/runtime.h"
#include "lib/store.h"
#include "recordings/resume.h"
#include "recordings/routes.h"
#include "recordings_support.h"
#include "service/service.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

class FakeJobs final : public RecordingJobs {
 public:
  ApiResult<void> with_index_lock(const std::function<ApiResult<void>()>& body) override {
    std::lock_guard lock(m_);
    return body();
  }
  ApiResult<bool> has_active_job(const Uuid& id) override { return active.contains(id); }
  void bump_job_revision() override { ++revision; }
  std::set<Uuid> active;
  int revision{0};

 private:
  std::mutex m_;
};

std::string metadata_part(const RecordingMetadata& m) {
  json::Writer w;
  m.write(w);
  return envelope_json(w.str());
}

std::string multipart(const std::vector<std::pair<std::string, std::string>>& parts, bool close = true) {
  std::string body;
  for (const auto& [name, data] : parts)
    body += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + data + "\r\n";
  if (close) body += "--BOUNDARY--\r\n";
  return body;
}

struct RecordingRoutesFixture : RecordingStoreFixture {
  explicit RecordingRoutesFixture(Limits limits = {}, std::uint64_t max_upload = 1073741824ULL)
      : RecordingStoreFixture(limits, max_upload) {
    jobs = std::make_shared<FakeJobs>();
    router = recordings_router(std::make_shared<RecordingsContext>(RecordingsContext{store, jobs}));
  }
  Response call(http::verb method, std::string target, std::string body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req(method, std::move(target), std::move(body));
    for (const auto& [k, v] : headers) req.headers.set(k, v);
    auto r = router.handle(req);
    EXPECT_TRUE(r.collect());
    return r;
  }
  Response upload(const std::string& body) {
    return call(http::verb::post, "/api/v1/recordings", body,
                {{"content-type", "multipart/form-data; boundary=BOUNDARY"}});
  }
  Response upload(const RecordingMetadata& m, const std::string& audio) {
    return upload(multipart({{"metadata", metadata_part(m)}, {"audio", audio}}));
  }
  std::shared_ptr<FakeJobs> jobs;
  Router router;
};

void expect_route_error(const Response& r, unsigned status, ErrorCode code, std::string_view message, bool retryable) {
  EXPECT_EQ(r.status, status) << r.body;
  auto error =
      retryable ? ApiError::transient(code, std::string(message)) : ApiError::permanent(code, std::string(message));
  EXPECT_EQ(r.body, error_envelope_json(error));
  EXPECT_EQ(r.headers.count("retry-after"), retryable ? 1u : 0u);
}

TEST(RecordingRoutesTest, UploadReadDownloadDelete) {
  RecordingRoutesFixture f;
  auto audio = testing::random_bytes(70000);
  auto m = metadata_for(audio.size());
  m.mime_type = "audio/webm; codecs=opus";
  std::string base = "/api/v1/recordings/" + m.id.str();

  auto created = f.upload(m, audio);
  Recording expected{m, RecordingStorage::self_hosted_server, AudioState::saved()};
  EXPECT_EQ(created.status, 201u);
  EXPECT_EQ(created.body, envelope_json(to_json_text(expected)));

  auto got = f.call(http::verb::get, base);
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body, envelope_json(to_json_text(expected)));

  auto download = f.call(http::verb::get, base + "/audio");
  EXPECT_EQ(download.status, 200u);
  EXPECT_EQ(download.header("content-type"), "audio/webm; codecs=opus");
  EXPECT_EQ(download.header("content-length"), "70000");
  EXPECT_EQ(download.body, audio);

  auto deleted = f.call(http::verb::delete_, base);
  EXPECT_EQ(deleted.status, 204u);
  EXPECT_TRUE(deleted.body.empty());
  EXPECT_EQ(f.jobs->revision, 1);
  expected.audio = AudioState::deleted();
  EXPECT_EQ(f.call(http::verb::get, base).body, envelope_json(to_json_text(expected)));
  expect_route_error(f.call(http::verb::get, base + "/audio"), 409, ErrorCode::audio_not_saved, kAudioNotSavedMessage,
                     false);
  expect_route_error(f.upload(m, audio), 409, ErrorCode::idempotency_conflict,
                     "This recording ID already exists; retained audio was not overwritten.", false);
}

TEST(RecordingRoutesTest, OneShotUploadRefusals) {
  RecordingRoutesFixture f({}, 1000);
  auto m = metadata_for(3);
  auto meta = metadata_part(m);
  const char* kStalled = "Upload stopped making progress; retry from retained client audio.";
  struct Case {
    std::string name;
    std::string content_type;
    std::string body;
    unsigned status;
    ErrorCode code;
    std::string message;
  };
  auto with_meta = [&](std::string text) { return multipart({{"metadata", text}, {"audio", "abc"}}); };
  auto padded = [&](std::size_t size) { return meta + std::string(size - meta.size(), ' '); };
  auto big = m;
  big.byte_length = 1001;
  auto capturing = m;
  capturing.capture_state = CaptureState::capturing;
  const Case cases[] = {
      {"json body", "application/json", "{}", 400, ErrorCode::invalid_request,
       "Expected multipart metadata followed by an audio file."},
      {"no boundary", "multipart/form-data", "x", 400, ErrorCode::invalid_request,
       "Expected multipart metadata followed by an audio file."},
      {"no parts", "", "--BOUNDARY--\r\n", 400, ErrorCode::invalid_request,
       "The first multipart field must be metadata."},
      {"audio first", "", multipart({{"audio", "abc"}, {"metadata", meta}}), 400, ErrorCode::invalid_request,
       "The first multipart field must be metadata."},
      {"16385 bytes", "", with_meta(padded(16385)), 400, ErrorCode::invalid_request,
       "Metadata is malformed or exceeds 16 KiB."},
      {"empty metadata", "", with_meta(""), 400, ErrorCode::invalid_request,
       "Expected version-one recording metadata."},
      {"version 2", "", with_meta(R"({"api_version":"2","data":)" + meta.substr(26)), 400, ErrorCode::invalid_request,
       "Expected version-one recording metadata."},
      {"version number", "", with_meta(R"({"api_version":1,"data":)" + meta.substr(26)), 400,
       ErrorCode::invalid_request, "Expected version-one recording metadata."},
      {"third key", "", with_meta(meta.substr(0, meta.size() - 1) + R"(,"x":1})"), 400, ErrorCode::invalid_request,
       "Expected version-one recording metadata."},
      {"capturing", "", with_meta(metadata_part(capturing)), 400, ErrorCode::invalid_request,
       std::string(kInvalidMetadataMessage)},
      {"metadata only", "", multipart({{"metadata", meta}}), 503, ErrorCode::provider_timeout, kStalled},
      {"second part named file", "", multipart({{"metadata", meta}, {"file", "abc"}}), 503, ErrorCode::provider_timeout,
       kStalled},
      {"part after audio", "", multipart({{"metadata", meta}, {"audio", "abc"}, {"extra", "x"}}), 503,
       ErrorCode::provider_timeout, kStalled},
      {"body breaks off", "", multipart({{"metadata", meta}, {"audio", "abc"}}, false), 503,
       ErrorCode::provider_timeout, kStalled},
      {"long audio", "", multipart({{"metadata", meta}, {"audio", "abcd"}}), 400, ErrorCode::invalid_request,
       "Audio exceeds the declared byte length; upload was not committed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r =
        f.call(http::verb::post, "/api/v1/recordings", c.body,
               {{"content-type", c.content_type.empty() ? "multipart/form-data; boundary=BOUNDARY" : c.content_type}});
    bool retryable = c.code == ErrorCode::provider_timeout;
    expect_route_error(r, c.status, c.code, c.message, retryable);
    EXPECT_FALSE(fs::exists(f.final_dir(m.id)));
    EXPECT_FALSE(fs::exists(f.staging(m.id)));
  }
  // Exactly 16384 bytes of metadata are read; a byte_length over the limit is a direct 413.
  EXPECT_EQ(f.upload(with_meta(padded(16384))).status, 201u);
  auto too_big = f.upload(multipart({{"metadata", metadata_part(big)}, {"audio", "abc"}}));
  expect_route_error(
      too_big, 413, ErrorCode::invalid_request,
      "Recording exceeds QUORIN_MAX_UPLOAD_BYTES; raise the server storage limit or upload a smaller file.", false);
}

TEST(RecordingRoutesTest, PathIdsAndUnknownRecordings) {
  // The id is checked before the service storage is asked for: none is configured here.
  testing::ScopedConfig no_data(testing::Variables{});
  auto router = recordings_router(runtime_recordings_context, load_http_limits(ServiceConfig{}));
  for (auto [method, path] : {std::pair{http::verb::get, "/api/v1/recordings/abc"},
                              std::pair{http::verb::get, "/api/v1/recordings/123/audio"},
                              std::pair{http::verb::delete_, "/api/v1/recordings/abc"}}) {
    auto r = router.handle(Request(method, path));
    expect_route_error(r, 400, ErrorCode::invalid_request, "Recording ID must be a UUID.", false);
  }
  auto unconfigured = router.handle(Request(http::verb::get, "/api/v1/recordings/" + Uuid::generate_v4().str()));
  EXPECT_EQ(unconfigured.status, 503u);
  EXPECT_NE(unconfigured.body.find("QUORIN_DATA_DIR"), std::string::npos);

  RecordingRoutesFixture f;
  for (auto method : {http::verb::get, http::verb::delete_})
    expect_route_error(f.call(method, "/api/v1/recordings/" + Uuid::generate_v4().str()), 404,
                       ErrorCode::recording_not_found, "Recording was not found.", false);
}

TEST(RecordingRoutesTest, ServiceDataFolderMustBePrivateStorage) {
  quorin::testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto router = recordings_router(runtime_recordings_context, load_http_limits(ServiceConfig{}));
  std::string path = "/api/v1/recordings/" + Uuid::generate_v4().str();
  {
    testing::ScopedConfig data(testing::Variables{{"QUORIN_DATA_DIR", (dir / "link").string()}});
    expect_route_error(router.handle(Request(http::verb::get, path)), 503, ErrorCode::storage_failed,
                       kStorageFailedMessage, true);
  }
  testing::ScopedConfig data(testing::Variables{{"QUORIN_DATA_DIR", (dir / "real").string()}});
  EXPECT_EQ(router.handle(Request(http::verb::get, path)).status, 404u);
  EXPECT_EQ(fs::status(dir / "real").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_directory(dir / "real" / "recordings"));
}

TEST(RecordingRoutesTest, DeleteWaitsForJobsAndCountsStoreRefusals) {
  RecordingRoutesFixture f;
  auto m = metadata_for(3);
  ASSERT_EQ(f.upload(m, "abc").status, 201u);
  std::string path = "/api/v1/recordings/" + m.id.str();
  f.jobs->active.insert(m.id);
  expect_route_error(f.call(http::verb::delete_, path), 409, ErrorCode::idempotency_conflict,
                     "Recording has queued or active transcription; wait for it to finish before deleting.", true);
  EXPECT_EQ(f.jobs->revision, 0);
  EXPECT_TRUE(fs::exists(f.final_dir(m.id) / "audio"));
  f.jobs->active.clear();
  {
    std::shared_lock upload(f.store->maintenance_lock);
    expect_route_error(f.call(http::verb::delete_, path), 429, ErrorCode::rate_limited,
                       "An upload is active; retry deletion later.", true);
  }
  EXPECT_EQ(f.jobs->revision, 1);
  EXPECT_EQ(f.call(http::verb::delete_, path).status, 204u);
  EXPECT_EQ(f.jobs->revision, 2);
}

TEST(RecordingRoutesTest, AudioReplyNeverPromisesWhatTheFileDoesNotHold) {
  RecordingRoutesFixture f;
  auto m = metadata_for(5);
  m.mime_type = "audio/w\xc3\xa4v";  // passes validation, but is no header value
  ASSERT_EQ(f.upload(m, "12345").status, 201u);
  std::string path = "/api/v1/recordings/" + m.id.str() + "/audio";
  auto r = f.call(http::verb::get, path);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.body, "12345");
  EXPECT_EQ(f.call(http::verb::head, path).header("content-length"), "5");

  write_bytes(f.final_dir(m.id) / "audio", "123");
  expect_route_error(f.call(http::verb::get, path), 503, ErrorCode::storage_failed, kStorageFailedMessage, true);
  write_bytes(f.final_dir(m.id) / "audio", "1234567");
  expect_route_error(f.call(http::verb::get, path), 503, ErrorCode::storage_failed, kStorageFailedMessage, true);
}

TEST(RecordingRoutesTest, ResumableUploadOverTheRoutes) {
  RecordingRoutesFixture f;
  auto audio = testing::random_bytes(3000);
  auto m = metadata_for(audio.size());
  std::string base = "/api/v1/recordings/" + m.id.str() + "/upload";
  Identity identity{m, sha256_hex(audio)};
  json::Writer w;
  identity.write(w);
  std::string open_body = envelope_json(w.str());
  const std::vector<std::pair<std::string, std::string>> json_type = {{"content-type", "application/json"}};

  EXPECT_EQ(f.call(http::verb::post, base, open_body).status, 400u);  // no JSON content type
  auto other_id =
      f.call(http::verb::post, "/api/v1/recordings/" + Uuid::generate_v4().str() + "/upload", open_body, json_type);
  expect_route_error(other_id, 409, ErrorCode::idempotency_conflict, upload_checkpoint_error().message, true);
  auto opened = f.call(http::verb::post, base, open_body, json_type);
  ASSERT_EQ(opened.status, 200u) << opened.body;
  auto session = json::parse_strict(opened.body).value()["data"];
  std::string sid = session["session_id"];
  EXPECT_EQ(session["offset"], 0);
  EXPECT_EQ(session["saved"], false);

  auto patch = [&](std::string offset, std::string bytes, std::string session_id) {
    return f.call(http::verb::patch, base, std::move(bytes),
                  {{"upload-session", session_id}, {"upload-offset", offset}});
  };
  expect_route_error(patch("-0", "x", sid), 409, ErrorCode::idempotency_conflict, upload_checkpoint_error().message,
                     true);
  expect_route_error(patch("0", "x", "not-a-session"), 409, ErrorCode::idempotency_conflict,
                     upload_checkpoint_error().message, true);
  expect_route_error(patch("x", "", sid), 409, ErrorCode::idempotency_conflict, upload_checkpoint_error().message,
                     true);
  expect_route_error(patch("0", "", sid), 400, ErrorCode::invalid_request,
                     "Upload chunks must contain 1 byte to 1 MiB.", false);
  expect_route_error(patch("0", std::string(kMaxChunkBytes + 1, 'x'), sid), 400, ErrorCode::invalid_request,
                     "Upload chunks must contain 1 byte to 1 MiB.", false);
  auto first = patch("+0", audio.substr(0, 1000), sid);
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(json::parse_strict(first.body).value()["data"]["offset"], 1000);
  auto resumed = f.call(http::verb::post, base, open_body, json_type);
  EXPECT_EQ(json::parse_strict(resumed.body).value()["data"]["offset"], 1000);
  ASSERT_EQ(patch("1000", audio.substr(1000), sid).status, 200u);
  expect_route_error(f.call(http::verb::post, base + "/finish"), 409, ErrorCode::idempotency_conflict,
                     upload_checkpoint_error().message, true);
  auto finished = f.call(http::verb::post, base + "/finish", "", {{"upload-session", sid}});
  ASSERT_EQ(finished.status, 200u) << finished.body;
  EXPECT_EQ(json::parse_strict(finished.body).value()["data"]["saved"], true);
  EXPECT_EQ(f.call(http::verb::get, "/api/v1/recordings/" + m.id.str() + "/audio").body, audio);
}

TEST(RecordingRoutesTest, DeviceBudgetRefusesPastItsLimitAndAdmitsAfterSpaceIsFreed) {
  Limits limits;
  limits.device_storage_bytes = 100000;
  RecordingRoutesFixture f(limits);
  auto first = metadata_for(60000);
  ASSERT_EQ(f.upload(first, std::string(60000, 'a')).status, 201u);
  auto second = metadata_for(60000);
  expect_route_error(f.upload(second, std::string(60000, 'b')), 429, ErrorCode::rate_limited, kBudgetReachedMessage,
                     true);
  EXPECT_FALSE(fs::exists(f.final_dir(second.id)));
  ASSERT_EQ(f.call(http::verb::delete_, "/api/v1/recordings/" + first.id.str()).status, 204u);
  EXPECT_EQ(f.upload(second, std::string(60000, 'b')).status, 201u);
}

TEST(RecordingRoutesTest, RouteLessRouterAnswersTheConfigurationError) {
  auto router = recordings_router(runtime_recordings_context,
                                  load_http_limits(testing::config_of({{"QUORIN_MAX_UPLOAD_BYTES", "0"}})));
  expect_route_error(router.handle(Request(http::verb::get, "/anything")), 400, ErrorCode::invalid_request,
                     "Invalid QUORIN_MAX_UPLOAD_BYTES configuration.", false);
}

}  // namespace
}  // namespace quorin::api
