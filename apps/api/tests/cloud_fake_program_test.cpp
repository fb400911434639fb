// The fake of the cloud services run as its own program, as tools use it.
#include <gtest/gtest.h>

#include "cloud_support.h"
#include "http_client.h"

namespace quorin::api::testing {
namespace {

TEST(CloudFakeProgramTest, ServesOnTheAnnouncedPortUntilStopped) {
  quorin::testing::ChildProgram fake(QUORIN_BINARY_DIR "/tests/fakes/cloud/cloud-fake",
                                     {"--port", "0", "--text", "from the program", "--key", "sk-run"}, {});
  std::string line = fake.read_line();
  ASSERT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
  std::string origin = "http://" + line.substr(std::string("listening on ").size());

  TempDir dir;
  TestKeys keys;
  keys.set("sk-run");
  cloud::CloudProvider member(ProviderId::openai, keys.source(), origin + "/v1");
  auto t = member.transcribe(saved_recording(dir.path(), mp3_bytes(2000)),
                             speech_options(ProviderId::openai, "whisper-1"), {});
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->raw_text, "from the program");
  int status = fake.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quorin::api::testing
