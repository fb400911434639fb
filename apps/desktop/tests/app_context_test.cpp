#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/app_context.h"

namespace quorin::desktop {
namespace {

std::string packed(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(AppContextTest, SecurityPolicyNamesEveryBuiltScriptInOrder) {
  const std::string main = packed("main();"), tray = packed("tray();"), overlay = packed("overlay();"),
                    page = packed("<!doctype html>");
  const std::vector<EmbeddedAsset> assets{
      {"/assets/index-BhN7RnWP.js", "text/javascript", main},
      {"/desktop-overlay.js", "text/javascript", overlay},
      {"/desktop-tray.js", "text/javascript", tray},
      {"/index.html", "text/html", page},
  };
  EXPECT_EQ(
      generate_app_context(assets).content_security_policy,
      "default-src 'self'; script-src 'self' 'sha256-I+iwzasOmJC1izBWiMPuJ9M8IfXEfJ1GYJ/3Dg27z2I=' "
      "'sha256-d6mJrsgREGH6kaGNd2t+yN3N5Itbabf7v2PpOF1jfNo=' "
      "'sha256-SWhJw6TF6VAIgdVvHvP1879M0b1+VvUJmlwfd30jdHY='; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; font-src 'self'; media-src 'self' blob:; connect-src 'self' blob:; object-src 'none'; "
      "frame-src 'self'; base-uri 'none'; form-action 'none'");
}

TEST(AppContextTest, IdentityIsFixed) {
  auto context = generate_app_context({});
  EXPECT_EQ(context.product_name, "Velloran Dictate");
  EXPECT_EQ(context.version, "0.36.0");
  EXPECT_EQ(context.identifier, "com.varnex.quorin");
  EXPECT_TRUE(context.content_security_policy.starts_with("default-src 'self'; script-src 'self'; style-src"));
}

}  // namespace
}  // namespace quorin::desktop
