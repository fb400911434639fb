// The real worker on whisper.cpp with a generated model of random weights: it announces its
// port, shows the evidence lines, passes the authenticated handshake and answers a recognition.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <quorin/platform/child_process.h>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "protocol.h"
#include "test_support.h"
#include "tiny_model.h"

namespace {

namespace http = boost::beast::http;
using quorin::testing::http_call;

constexpr const char* kCapability = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr const char* kInstance = "1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d";

std::string form(const std::string& boundary, const std::string& wav) {
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                     "Content-Type: audio/wav\r\n\r\n" +
                     wav + "\r\n";
  for (auto [k, v] : {std::pair{"language", "auto"},
                      {"response_format", "json"},
                      {"temperature", "0.0"},
                      {"beam_size", "-1"},
                      {"no_timestamps", "true"},
                      {"audio_ctx", "768"}})
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

TEST(SpeechWorker, LoadsGeneratedModelPassesHandshakeAndRecognises) {
  quorin::testing::TempDir dir;
  ASSERT_TRUE(quorin::worker::write_tiny_model(dir / "ggml-tiny.bin"));
  quorin::platform::ChildCommand command{
      WHISPER_SERVER_PATH,
      {"-m", "ggml-tiny.bin", "-l", "auto", "--host", "127.0.0.1", "--port", "0", "-t", "2", "--no-gpu"},
      dir.path(),
      quorin::platform::restricted_child_environment()};
  auto child = quorin::platform::ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->write_stdin_and_close(std::string(kCapability) + "\n" + kInstance + "\n"));
  auto err = child->take_stderr();

  unsigned port = 0;
  bool cpu = false, model = false;
  while (!(port && cpu && model)) {
    auto line = err.read_line(4097);
    ASSERT_TRUE(line.has_value()) << "worker ended before it was ready";
    if (line->starts_with("quorin: private listener ")) port = std::stoul(line->substr(25));
    if (line->find("whisper_init_with_params_no_state: use gpu    = 0") != std::string::npos) cpu = true;
    if (line->find("loading model from 'ggml-tiny.bin'") != std::string::npos) model = true;
  }
  // Keep draining standard error so the worker never blocks on it; the worker ends first.
  std::thread drain([&err] {
    while (err.read_line(4097)) {
    }
  });
  struct Ender {
    quorin::platform::ChildProcess& child;
    std::thread& drain;
    ~Ender() {
      child.terminate();
      child.wait_for(std::chrono::seconds(5));
      drain.join();
    }
  } ender{*child, drain};

  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", std::string("Bearer ") + kCapability}};
  auto refused = http_call(port, http::verb::get, "/health");
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.count("x-quorin-instance"), 0u);

  quorin::testing::HttpReply health;
  quorin::testing::eventually(
      [&] {
        health = http_call(port, http::verb::get, "/health", auth);
        EXPECT_EQ(health.header("x-quorin-instance"), kInstance);
        if (health.status == 200) return true;
        EXPECT_EQ(health.status, 503u);
        return false;
      },
      std::chrono::seconds(30));
  ASSERT_EQ(health.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(health.body),
            nlohmann::json::parse(R"({"status":"ok","quorin_protocol":1,"warm":true})"));

  auto headers = auth;
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=b0undary");
  auto reply = http_call(port, http::verb::post, "/inference", headers,
                         form("b0undary", quorin::worker::tone_wav(2.0, 8000, 0.05)));
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.header("x-quorin-instance"), kInstance);
  auto body = nlohmann::json::parse(reply.body);
  EXPECT_TRUE(body.is_object() && body.size() == 1 && body["text"].is_string()) << reply.body;
}

TEST(SpeechWorker, CommandLineIsCheckedBeforeAnythingIsServed) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"-m", "a.bin", "-l", "he", "--host", "127.0.0.1", "--port", "0", "-t", "4"}, true},
      {{"-m", "a.bin", "--host", "0.0.0.0", "--port", "0"}, false},
      {{"-m", "a.bin", "--host", "127.0.0.1"}, false},
      {{"--host", "127.0.0.1", "--port", "0"}, false},
      {{"-m", "a.bin", "--host", "127.0.0.1", "--port", "70000"}, false},
      {{"-m", "a.bin", "--host", "127.0.0.1", "--port", "0", "-t", "0"}, false},
      {{"-m", "a.bin", "--host", "127.0.0.1", "--port", "0", "--verbose"}, false},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("whisper-server")};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    auto parsed = quorin::worker::parse_worker_args(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(parsed.has_value(), c.ok) << c.args.size();
  }
}

}  // namespace
