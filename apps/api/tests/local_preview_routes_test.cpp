// The live preview routes on their own: admission, refusals in their order, one preview at a
// time, the latest answer until it expires, and the gate that history deletion takes.
#include <gtest/gtest.h>

#include <future>

#include "engine_support.h"
#include "limits/request_limits.h"
#include "local_stt/preview_routes.h"
#include "local_support.h"
#include "service/service.h"

namespace quorin::api::testing {
namespace {

namespace fs = std::filesystem;

std::string request_part(ProviderId provider = ProviderId::local) {
  json::Writer w;
  speech_options(provider, "whisper-tiny").write(w);
  return "{\"recording_id\":\"" + Uuid::generate_v4().str() + "\",\"options\":" + w.take() + "}";
}

std::string form(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out;
  for (const auto& [name, value] : parts)
    out += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  return out + "--B--\r\n";
}

struct PreviewRoutesTest : ::testing::Test {
  TempDir dir;
  bool unfinished = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<std::uint64_t> seen_bytes{0};
  Router router = preview_routes(local_speech_part(), [this]() -> ApiResult<PreviewRuntime> {
    PreviewRuntime r;
    r.previews_dir = dir.path() / "previews";
    r.has_unfinished_jobs = [this]() -> ApiResult<bool> { return unfinished; };
    r.local_preview = [this](const RecordingAudioSource& audio, const TranscriptionOptions&,
                             std::stop_token) -> ApiResult<Transcript> {
      ++calls;
      seen_bytes = fs::file_size(audio.audio_path);
      released.wait();
      return Transcript{"so far", {}, ExecutionLocation::self_hosted_server, InputLanguage::en, {}};
    };
    return r;
  });

  void TearDown() override {
    release_preview();
    // The gate comes back once the preview task has finished.
    EXPECT_TRUE(eventually([] { return live_preview_lock().available() == 1; }));
    set_preview_lifetime(local_speech_part(), std::chrono::seconds(600));
  }
  void release_preview() {
    if (!released_once) release.set_value();
    released_once = true;
  }
  Response post(const std::string& body, const std::string& type = "multipart/form-data; boundary=B") {
    Request req(http::verb::post, std::string(kPreviewPath), body);
    req.headers.set(http::field::content_type, type);
    return router.handle(req);
  }
  Response get(const std::string& id) {
    return router.handle(Request(http::verb::get, std::string(kPreviewPath) + "/" + id));
  }
  std::size_t preview_folders() {
    auto folder = dir.path() / "previews";
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  bool released_once = false;
};

TEST_F(PreviewRoutesTest, RefusalsInTheirOrderLeaveNothingBehind) {
  struct Case {
    std::string body;
    unsigned status;
    std::string message;
  };
  std::vector<Case> cases = {
      {form({{"audio", "x"}, {"request", request_part()}}), 400, "Expected preview request then audio."},
      {form({{"request", std::string(16'385, ' ')}, {"audio", "x"}}), 400, "Preview options exceed 16 KiB."},
      {form({{"request", "{}"}, {"audio", "x"}}), 400, "Invalid preview options."},
      {form({{"request", request_part(ProviderId::openai)}, {"audio", "x"}}), 400,
       "Live precomputation supports local models only."},
      {form({{"request", request_part()}, {"notes", "x"}}), 400, "Expected preview audio."},
  };
  for (const auto& c : cases) {
    auto r = post(c.body);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
  }
  // A request part of exactly 16 KiB is read (and then judged on its content).
  std::string padded = request_part();
  padded += std::string(16'384 - padded.size(), ' ');
  EXPECT_NE(post(form({{"request", padded}, {"audio", ""}})).status, 400u);
  release_preview();
  EXPECT_TRUE(eventually([] { return live_preview_lock().available() == 1; }));
  EXPECT_EQ(post("x", "text/plain").body, "Invalid `boundary` for `multipart/form-data` request");
  unfinished = true;
  EXPECT_EQ(post(form({{"request", request_part()}, {"audio", "x"}})).status, 409u);
  EXPECT_EQ(preview_folders(), 0u);
  EXPECT_EQ(live_preview_lock().available(), 1u);
}

// The form's first bytes at once, the rest only once released: an upload that trickles in.
class HeldBody final : public BodySource {
 public:
  HeldBody(std::string first, std::string rest, std::shared_future<void> go)
      : first_(std::move(first)), rest_(std::move(rest)), go_(std::move(go)) {}
  std::optional<BodyFrame> next(SteadyTime deadline) override {
    if (step_ == 0) return ++step_, BodyFrame::of_data(first_);
    if (step_ == 1) {
      if (go_.wait_until(deadline) != std::future_status::ready) return std::nullopt;
      return ++step_, BodyFrame::of_data(rest_);
    }
    return BodyFrame::end();
  }

 private:
  std::string first_, rest_;
  std::shared_future<void> go_;
  int step_{0};
};

TEST_F(PreviewRoutesTest, AnUploadStillArrivingHoldsNeitherPreviewsNorHistoryDeletion) {
  std::string body = form({{"request", request_part()}, {"audio", std::string(5000, 'a')}});
  std::promise<void> go;
  Request slow(http::verb::post, std::string(kPreviewPath));
  slow.headers.set(http::field::content_type, "multipart/form-data; boundary=B");
  slow.body = std::make_unique<HeldBody>(body.substr(0, 300), body.substr(300), go.get_future().share());
  auto trickling = std::async(std::launch::async, [&] { return router.handle(slow); });
  EXPECT_EQ(trickling.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  EXPECT_TRUE(ensure_preview_idle(local_speech_part()));
  auto other = post(form({{"request", request_part()}, {"audio", "b"}}));
  EXPECT_EQ(other.status, 202u) << other.body;
  // Once it has arrived, it waits its turn like any other.
  go.set_value();
  EXPECT_EQ(trickling.get().status, 429u);
  EXPECT_TRUE(eventually([&] { return preview_folders() == 1; }));  // only the running one
}

TEST_F(PreviewRoutesTest, OnePreviewAtATimeAndTheLatestAnswerUntilItExpires) {
  auto started = post(form({{"request", request_part()}, {"audio", std::string(5000, 'a')}}));
  ASSERT_EQ(started.status, 202u) << started.body;
  auto id = json::parse_strict(started.body).value()["id"].get<std::string>();
  EXPECT_EQ(post(form({{"request", request_part()}, {"audio", "b"}})).status, 429u);
  auto running = get(id);
  EXPECT_EQ(running.status, 202u);
  EXPECT_EQ(running.body, "{\"id\":\"" + id + "\"}");
  auto busy = ensure_preview_idle(local_speech_part());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "Wait for local preview inference to finish before deleting history.");

  release_preview();
  ASSERT_TRUE(eventually([&] { return get(id).status == 200u; }));
  EXPECT_EQ(get(id).body, R"({"provisional":true,"text":"so far"})");
  EXPECT_EQ(seen_bytes, 5000u);
  EXPECT_TRUE(eventually([&] { return preview_folders() == 0; }));
  // The worker lets the gate go just after it answers.
  EXPECT_TRUE(eventually([] { return live_preview_lock().available() == 1; }));
  EXPECT_EQ(get(Uuid::generate_v4().str()).status, 404u);

  // History deletion empties the slot; then the preview is gone.
  {
    auto idle = ensure_preview_idle(local_speech_part());
    ASSERT_TRUE(idle);
    EXPECT_EQ(post(form({{"request", request_part()}, {"audio", "b"}})).status, 429u);
  }
  EXPECT_EQ(get(id).status, 404u);

  // An answer older than its lifetime is gone for good.
  set_preview_lifetime(local_speech_part(), std::chrono::milliseconds(0));
  auto second = post(form({{"request", request_part()}, {"audio", "c"}}));
  ASSERT_EQ(second.status, 202u);
  auto second_id = json::parse_strict(second.body).value()["id"].get<std::string>();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(get(second_id).status, 404u);
}

TEST(PreviewBodyCap, ThePreviewPathHasItsOwnCap) {
  // The service-wide 2 MiB cap of small bodies no longer cuts a preview's audio.
  EXPECT_GT(kPreviewBodyLimit, kPreviewAudioLimit);
  auto limits = load_http_limits(ServiceConfig{}).value();
  Router router;
  std::uint64_t read = 0;
  router.post(kPreviewPath, [&](Request& req) -> ApiResult<Response> {
    read = read_body(req, 1u << 30).value_or(std::string()).size();
    return Response(204);
  });
  router.post("/api/v1/elsewhere", [&](Request& req) -> ApiResult<Response> {
    read = read_body(req, 1u << 30).value_or(std::string()).size();
    return Response(204);
  });
  router.layer(limit_requests(limits));
  router.handle(Request(http::verb::post, std::string(kPreviewPath), std::string(3u << 20, 'a')));
  EXPECT_EQ(read, 3u << 20);
  router.handle(Request(http::verb::post, "/api/v1/elsewhere", std::string(3u << 20, 'a')));
  EXPECT_EQ(read, 0u);
}

}  // namespace
}  // namespace quorin::api::testing
