#include <gtest/gtest.h>

#include "latency/stage_names.h"
#include "lib/crypto.h"
#include "lib/uuid.h"

namespace quorin {
namespace {

TEST(UuidTest, VersionFourCanonical) {
  auto a = Uuid::generate_v4(), b = Uuid::generate_v4();
  EXPECT_NE(a, b);
  auto s = a.str();
  EXPECT_TRUE(is_canonical_uuid(s));
  EXPECT_EQ(s[14], '4');
  EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
}

TEST(UuidTest, AcceptedTextForms) {
  const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const char* accepted[] = {canonical, "67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
                            "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"};
  for (auto t : accepted) {
    auto u = Uuid::parse(t);
    ASSERT_TRUE(u) << t;
    EXPECT_EQ(u->str(), canonical);
  }
  for (auto t : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1-426f-9247-bb680e5fe0c8",
                 "g7e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8 "})
    EXPECT_FALSE(Uuid::parse(t)) << t;
  EXPECT_FALSE(is_canonical_uuid("67E55044-10B1-426F-9247-BB680E5FE0C8"));
}

TEST(CryptoTest, Sha256AndBase64) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update(std::string_view("a"));
  h.update(std::string_view("bc"));
  EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff", 2)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_FALSE(base64_decode("Zm9=YmFy"));
  EXPECT_FALSE(base64_decode("Zm9"));
  EXPECT_FALSE(base64_decode("Zm9v YmE="));
}

TEST(StageNamesTest, ExactNamesOnly) {
  for (auto n :
       {"first_audio", "first_audio_saved", "stop_accepted", "audio_durable", "audio_imported", "start_requested",
        "capture_started", "shortcut_pressed", "capture_requested", "audio_import_requested", "import_budget_requested",
        "import_budget_acquired", "audio_import_lock_acquired"})
    EXPECT_TRUE(api::is_latency_stage_name(n)) << n;
  for (auto n : {"first_audio_save", "start_dispatched", "recognition_started", "raw_result_durable", "job_durable",
                 "delivery_started", "First_audio", "first_audio ", ""})
    EXPECT_FALSE(api::is_latency_stage_name(n)) << n;
}

}  // namespace
}  // namespace quorin
