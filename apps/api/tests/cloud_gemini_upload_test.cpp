// Large Gemini audio through the files service: chunked resumable upload, resumption after an
// interruption, reuse of an uploaded file for the same content and key, file readiness, and the
// refusals of malformed service answers.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cloud_support.h"
#include "providers/cloud/gemini_request.h"
#include "providers/cloud/gemini_upload.h"
#include "test_support.h"

namespace quorin::api::testing {
namespace {

constexpr std::uint64_t kChunk = 8'388'608;
constexpr std::size_t kLarge = 2 * kChunk;  // too large to send inline

class GeminiUploadTest : public ::testing::Test {
 protected:
  GeminiUploadTest() : audio(saved_recording(dir.path() / "rec", mp3_bytes(kLarge))) {
    options.clock = &clock;
    options.wait = waits.fn();
  }
  std::shared_ptr<cloud::CloudProvider> member() { return member_at(fake, ProviderId::gemini, keys, options); }
  ApiResult<Transcript> run(cloud::CloudProvider& m, std::stop_token stop = {}) {
    return m.transcribe(audio, speech_options(ProviderId::gemini, "gemini-3.8-flash"), stop);
  }
  fs::path checkpoint() const { return audio.audio_path.parent_path() / "audio.gemini-upload.json"; }
  std::vector<std::string> offsets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests(Endpoint::gemini_upload_session))
      if (r.has_header("x-goog-upload-offset")) out.push_back(r.header("x-goog-upload-offset"));
    return out;
  }
  // Cancels the call once the fake has seen `n` session requests.
  ApiResult<Transcript> run_cancelled_at_session_request(cloud::CloudProvider& m, std::size_t n) {
    std::stop_source stop;
    std::thread canceller([&] {
      quorin::testing::eventually([&] { return fake.count(Endpoint::gemini_upload_session) >= n; });
      stop.request_stop();
    });
    auto t = run(m, stop.get_token());
    canceller.join();
    return t;
  }

  TempDir dir;
  CloudFake fake;
  TestKeys keys;
  FakeClock clock;
  RecordedWaits waits;
  cloud::CloudProviderOptions options;
  RecordingAudioSource audio;
};

TEST_F(GeminiUploadTest, LargeAudioIsUploadedInChunksAndNamedInTheRequest) {
  auto m = member();
  auto t = run(*m);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->raw_text, "Hello from the fake.");

  auto start = fake.requests(Endpoint::gemini_upload_start).at(0);
  EXPECT_EQ(start.target, "/upload/v1beta/files");
  EXPECT_EQ(start.header("x-goog-upload-protocol"), "resumable");
  EXPECT_EQ(start.header("x-goog-upload-command"), "start");
  EXPECT_EQ(start.header("x-goog-upload-header-content-length"), std::to_string(kLarge));
  EXPECT_EQ(start.header("x-goog-upload-header-content-type"), "audio/mpeg");
  EXPECT_EQ(start.header("content-type"), "application/json");
  auto start_doc = json::parse_strict(start.body).value();
  std::string name = start_doc["file"]["name"];
  EXPECT_TRUE(name.starts_with("files/quorin-") && name.size() == 13 + 32) << name;
  EXPECT_EQ(start_doc["file"]["display_name"], "Quorin dictation");

  EXPECT_EQ(fake.session_commands(), (std::vector<std::string>{"upload", "upload", "finalize"}));
  EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "8388608", "16777216"}));
  for (const auto& r : fake.requests()) EXPECT_EQ(r.header("x-goog-api-key"), "sk-test-key") << r.target;

  auto generate = fake.requests(Endpoint::gemini_generate).at(0);
  auto doc = json::parse_strict(generate.body).value();
  EXPECT_EQ(doc["contents"][0]["parts"][1],
            (json::Value{{"fileData", {{"fileUri", fake.origin() + "/v1beta/" + name}, {"mimeType", "audio/mpeg"}}}}));
  EXPECT_EQ(generate.header("content-type"), "application/json");

  auto saved = cloud::read_checkpoint(checkpoint());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, name);
  EXPECT_EQ(saved->expires_at_ms, clock.now_ms() + 169'200'000);
  EXPECT_EQ(saved->file,
            (json::Value{{"name", name}, {"state", "ACTIVE"}, {"uri", fake.origin() + "/v1beta/" + name}}));
}

TEST_F(GeminiUploadTest, AnInterruptedUploadResumesFromWhatTheServiceHolds) {
  auto m = member();
  fake.script(Endpoint::gemini_upload_session, Scripted{});                     // the first chunk lands
  fake.script(Endpoint::gemini_upload_session, Scripted{0, {}, {}, {}, true});  // the second hangs
  auto first = run_cancelled_at_session_request(*m, 2);
  ASSERT_FALSE(first);
  auto saved = cloud::read_checkpoint(checkpoint());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->file.is_null());

  auto second = run(*member());  // a new member: nothing remembered but the checkpoint
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_start), 1u);
  EXPECT_EQ(fake.session_commands(), (std::vector<std::string>{"upload", "upload", "query", "upload", "finalize"}));
  EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "8388608", "8388608", "16777216"}));
}

TEST_F(GeminiUploadTest, SameContentAndKeyReuseTheUploadedFile) {
  auto m = member();
  ASSERT_TRUE(run(*m));
  ASSERT_TRUE(run(*m));  // from the member's memory: one look at the file
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_start), 1u);
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_session), 3u);
  EXPECT_EQ(fake.count(Endpoint::gemini_file), 1u);

  ASSERT_TRUE(run(*member()));  // after a restart, from the checkpoint
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_start), 1u);
  EXPECT_EQ(fake.count(Endpoint::gemini_file), 2u);
  EXPECT_EQ(fake.count(Endpoint::gemini_generate), 3u);

  clock.advance(std::chrono::hours(47));  // memory and checkpoint have aged out
  ASSERT_TRUE(run(*m));
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_start), 2u);
}

TEST_F(GeminiUploadTest, AnotherKeyUploadsAgainInsteadOfReadingTheOldProjectsFile) {
  fake.accept_keys({"key-a", "key-b"});
  auto m = member();
  keys.set("key-a");
  ASSERT_TRUE(run(*m));
  keys.set("key-b");
  auto t = run(*m);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_TRUE(m->status().ready);
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_start), 2u);
  EXPECT_EQ(fake.count(Endpoint::gemini_file), 0u);  // the first file was never asked for with key-b
  EXPECT_EQ(fake.file_count(), 2u);
}

TEST_F(GeminiUploadTest, AFileStillProcessingIsPolledEveryHalfSecond) {
  fake.set_file_states({"PROCESSING", "PROCESSING", "ACTIVE"});
  ASSERT_TRUE(run(*member()));
  EXPECT_EQ(waits.waits,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500), std::chrono::milliseconds(500)}));
  EXPECT_EQ(fake.count(Endpoint::gemini_file), 2u);
}

TEST_F(GeminiUploadTest, AFileThatFailsIsForgottenAndReported) {
  fake.set_file_states({"PROCESSING", "FAILED"});
  auto m = member();
  auto t = run(*m);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), ApiError::transient(ErrorCode::provider_failed, "Provider could not prepare saved audio."));
  EXPECT_EQ(m->uploaded_files().size(), 0u);
}

TEST_F(GeminiUploadTest, AWrongKeyIsReportedAsARefusedCredential) {
  fake.accept_keys({"sk-good"});
  keys.set("sk-bad");
  auto t = run(*member());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), ApiError::permanent(ErrorCode::authentication_failed,
                                           "Provider rejected the server credential or its permissions."));
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_session), 0u);
}

TEST_F(GeminiUploadTest, AGoneSessionOrFileStartsOver) {
  // A session the service dropped (410) is replaced by a new one under a new name.
  auto m = member();
  fake.script(Endpoint::gemini_upload_session, Scripted{0, {}, {}, {}, true});
  ASSERT_FALSE(run_cancelled_at_session_request(*m, 1));
  auto before = cloud::read_checkpoint(checkpoint()).value();
  fake.script(Endpoint::gemini_upload_session, Scripted{410, "{}", {}, {}, false});
  ASSERT_TRUE(run(*m));
  auto after = cloud::read_checkpoint(checkpoint()).value();
  EXPECT_NE(after.name, before.name);
  EXPECT_NE(after.location, before.location);
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_start), 2u);

  // A remembered file that the service no longer has is uploaded again.
  fake.forget_file(after.name);
  ASSERT_TRUE(run(*m));
  EXPECT_EQ(fake.count(Endpoint::gemini_upload_start), 3u);
}

TEST_F(GeminiUploadTest, MalformedServiceAnswersAreRefused) {
  struct Case {
    std::string what;
    Endpoint endpoint;
    std::vector<Scripted> script;
    bool checkpoint_written;
  } cases[] = {
      {"start without session address", Endpoint::gemini_upload_start, {Scripted{200, "", {}, {}, false}}, false},
      {"session address on another port",
       Endpoint::gemini_upload_start,
       {Scripted{200, "", {{"X-Goog-Upload-URL", "http://127.0.0.1:1/upload/v1beta/files?upload_id=x"}}, {}, false}},
       false},
      {"chunk not active",
       Endpoint::gemini_upload_session,
       {Scripted{200, "", {{"X-Goog-Upload-Status", "final"}}, {}, false}},
       true},
      {"finalize with another uri",
       Endpoint::gemini_upload_session,
       {Scripted{}, Scripted{},
        Scripted{200,
                 R"({"file":{"name":"files/abc","uri":"http://elsewhere/v1beta/files/abc","state":"ACTIVE"}})",
                 {},
                 {},
                 false}},
       true},
  };
  for (const auto& c : cases) {
    fs::remove(checkpoint());
    for (const auto& s : c.script) fake.script(c.endpoint, s);
    auto t = run(*member());
    ASSERT_FALSE(t) << c.what;
    EXPECT_EQ(t.error().code, ErrorCode::invalid_provider_response) << c.what;
    auto saved = cloud::read_checkpoint(checkpoint());
    EXPECT_EQ(saved.has_value(), c.checkpoint_written) << c.what;
    if (saved) {
      EXPECT_TRUE(saved->file.is_null()) << c.what;
    }
  }
}

TEST_F(GeminiUploadTest, AQueryReportingMoreThanTheBodyIsRefusedAndTheCheckpointKept) {
  auto m = member();
  fake.script(Endpoint::gemini_upload_session, Scripted{0, {}, {}, {}, true});
  ASSERT_FALSE(run_cancelled_at_session_request(*m, 1));
  auto before = cloud::read_checkpoint(checkpoint()).value();
  fake.script(Endpoint::gemini_upload_session, Scripted{200,
                                                        "",
                                                        {{"X-Goog-Upload-Status", "active"},
                                                         {"X-Goog-Upload-Size-Received", std::to_string(kLarge + 1)}},
                                                        {},
                                                        false});
  auto t = run(*m);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::invalid_provider_response);
  EXPECT_EQ(cloud::to_json_text(cloud::read_checkpoint(checkpoint()).value()), cloud::to_json_text(before));
}

TEST_F(GeminiUploadTest, AudioChangedDuringTheUploadIsNeverFinalized) {
  fake.script(Endpoint::gemini_upload_session, Scripted{0, {}, {}, std::chrono::milliseconds(300), false});
  std::thread changer([&] {
    quorin::testing::eventually([&] { return fake.count(Endpoint::gemini_upload_session) >= 1; });
    std::fstream f(audio.audio_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('!');
  });
  auto t = run(*member());
  changer.join();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), ApiError::transient(ErrorCode::storage_failed, "Saved audio could not be read."));
  EXPECT_EQ(fake.session_commands(), (std::vector<std::string>{"upload", "upload"}));
}

TEST_F(GeminiUploadTest, RequestsUpToTwentyMillionBytesCarryTheAudioInline) {
  // A hint that makes the document's length fit a whole number of base64 groups.
  TranscriptionOptions inline_options;
  std::uint64_t document = 0;
  for (std::string hint = "a";; hint += "a") {
    inline_options = speech_options(ProviderId::gemini, "gemini-3.8-flash", InputLanguage::en, {hint});
    auto parts = cloud::inline_request_parts(inline_options, "audio/mpeg").value();
    document = parts.prefix.size() + parts.suffix.size();
    if ((20'000'000 - document) % 4 == 0) break;
  }
  const std::uint64_t fits = 3 * (20'000'000 - document) / 4;
  auto credential = cloud::provider_auth_header(ProviderId::gemini, "k").value();
  auto m = member();
  for (std::uint64_t n : {fits, fits + 1}) {
    auto recording = saved_recording(dir.path() / std::to_string(n), mp3_bytes(n));
    auto built = m->build_request(recording, inline_options, credential).value();
    ASSERT_EQ(built.http.has_value(), n == fits) << n;
    if (built.http) {
      EXPECT_EQ(built.http->stream_length, 20'000'000u);
    }
  }
}

TEST(GeminiSessionAddressTest, OnlyTheBaseOriginWithoutUserOrFragment) {
  const std::string base = "https://api.example.test/v1beta";
  struct Case {
    std::string location;
    bool ok;
  } cases[] = {
      {"https://api.example.test/upload/v1beta/files?upload_id=1", true},
      {"https://API.example.test:443/upload?x=1", true},
      {"https://other.example.test/upload", false},
      {"https://api.example.test:8443/upload", false},
      {"http://api.example.test/upload", false},
      {"https://user@api.example.test/upload", false},
      {"https://api.example.test/upload#frag", false},
      {"/upload/v1beta/files", false},
      {"https://api.example.test/" + std::string(8192, 'a'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cloud::validate_session_location(c.location, base).has_value(), c.ok) << c.location.substr(0, 60);
  EXPECT_EQ(cloud::upload_address("http://127.0.0.1:9/v1beta/").value(), "http://127.0.0.1:9/upload/v1beta/files");
}

}  // namespace
}  // namespace quorin::api::testing
