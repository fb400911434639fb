#pragma once
// The api-serve program for whole-service tests: started with the environment a test gives,
// answering on the port it announces; and the steps of a dictation through it (upload a
// recording, ask for its transcription, follow the job).
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "lib/json.h"
#include "recordings_support.h"
#include "speech/transcription.h"
#include "test_support.h"

namespace quorin::api::testing {

class ApiServe {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // `env` is added to the token the program needs; failures show as a port of 0.
  ApiServe(Env env, std::vector<std::string> args = {}) {
    env.emplace_back("QUORIN_SERVE_TOKEN", kToken);
    args.insert(args.begin(), {"--port", "0"});
    program_ =
        std::make_unique<quorin::testing::ChildProgram>(QUORIN_BINARY_DIR "/tools/api-serve/api-serve", args, env);
    auto line = program_->read_line();
    EXPECT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
    if (line.starts_with("listening on 127.0.0.1:"))
      port_ = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  }

  unsigned short port() const { return port_; }
  // Sends `signal` (SIGKILL stops it as a crash would) and waits for the program's end.
  int stop(int signal) { return program_->stop(signal); }

  quorin::testing::HttpReply call(boost::beast::http::verb m, const std::string& target, const std::string& body = {},
                                  const std::string& type = "application/json") const {
    return quorin::testing::http_call(port_, m, target, {{"x-serve-token", kToken}, {"content-type", type}}, body);
  }
  // The "data" of an enveloped reply.
  json::Value data(boost::beast::http::verb m, const std::string& target, const std::string& body = {}) const {
    auto reply = call(m, target, body);
    auto parsed = json::parse_strict(reply.body);
    EXPECT_TRUE(parsed.has_value()) << reply.body;
    return parsed ? (*parsed)["data"] : json::Value();
  }

  // Uploads a recording's audio with its metadata; answers the recording's metadata.
  RecordingMetadata upload(const std::string& audio) const {
    auto metadata = metadata_for(audio.size());
    json::Writer w;
    metadata.write(w);
    auto uploaded =
        call(boost::beast::http::verb::post, "/api/v1/recordings",
             form({{"metadata", envelope_json(w.str())}, {"audio", audio}}), "multipart/form-data; boundary=B");
    EXPECT_EQ(uploaded.status / 100, 2u) << uploaded.body;
    return metadata;
  }

  // Asks for the recording's transcription; answers the job's path.
  std::string transcribe(const Uuid& recording, const TranscriptionOptions& options) const {
    TranscriptionRequest request;
    request.recording_id = recording;
    request.idempotency_key = Uuid::generate_v4();
    request.options = options;
    auto created = call(boost::beast::http::verb::post, "/api/v1/transcriptions", envelope_json(to_json_text(request)));
    EXPECT_EQ(created.status, 202u) << created.body;
    auto parsed = json::parse_strict(created.body);
    if (!parsed || !(*parsed)["data"].contains("id")) return "/api/v1/jobs/none";
    return "/api/v1/jobs/" + (*parsed)["data"]["id"].get<std::string>();
  }

  // Follows the job until `done` holds for it (or ten seconds pass); answers its last reading.
  template <class Done>
  json::Value follow_job(const std::string& path, Done done) const {
    json::Value job;
    quorin::testing::eventually(
        [&] {
          job = data(boost::beast::http::verb::get, path);
          return done(job);
        },
        std::chrono::seconds(10));
    return job;
  }
  // Follows the job until it is neither queued nor transcribing.
  json::Value finished_job(const std::string& path) const {
    return follow_job(path, [](const json::Value& job) {
      auto state = job["status"]["state"];
      return state != "queued" && state != "transcribing";
    });
  }

  // Starts a mode operation of the profile on the job (at `job_path`) and follows it until it is
  // no longer pending (or `limit` passes); answers its last record.
  json::Value run_mode(const std::string& job_path, std::string_view profile, std::uint64_t revision,
                       std::string_view context = "{}", std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto id = Uuid::generate_v4().str();
    auto started = call(boost::beast::http::verb::post, job_path + "/processing",
                        envelope_json(R"({"operation_id":")" + id + R"(","profile_id":")" + std::string(profile) +
                                      R"(","profile_revision":)" + std::to_string(revision) + R"(,"context":)" +
                                      std::string(context) + "}"));
    EXPECT_EQ(started.status, 202u) << started.body;
    json::Value record;
    quorin::testing::eventually(
        [&] {
          for (const auto& r : data(boost::beast::http::verb::get, job_path + "/processing"))
            if (r["id"] == id) record = r;
          return record.is_object() && record["state"]["state"] != "pending";
        },
        limit);
    return record;
  }

  // A multipart body with the boundary "B".
  static std::string form(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string out;
    for (const auto& [name, value] : parts)
      out += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return out + "--B--\r\n";
  }

 private:
  static constexpr const char* kToken = "t0k";
  std::unique_ptr<quorin::testing::ChildProgram> program_;
  unsigned short port_{0};
};

}  // namespace quorin::api::testing
