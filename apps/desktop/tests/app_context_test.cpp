#include <gtest/gtest.h>

#include <vector>

#include "startup/app_context.h"

namespace quorin::desktop {
namespace {

TEST(AppContextTest, SecurityPolicyNamesEveryBuiltScriptInOrder) {
  // The digests the page embedder writes for "main();", "overlay();" and "tray();".
  const std::vector<EmbeddedAsset> assets{
      {"/assets/index-BhN7RnWP.js", "text/javascript", "", "SWhJw6TF6VAIgdVvHvP1879M0b1+VvUJmlwfd30jdHY="},
      {"/desktop-overlay.js", "text/javascript", "", "d6mJrsgREGH6kaGNd2t+yN3N5Itbabf7v2PpOF1jfNo="},
      {"/desktop-tray.js", "text/javascript", "", "I+iwzasOmJC1izBWiMPuJ9M8IfXEfJ1GYJ/3Dg27z2I="},
      {"/index.html", "text/html", "", ""},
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
