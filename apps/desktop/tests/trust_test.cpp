#include <gtest/gtest.h>

#include <set>

#include "bridge/command_table.h"
#include "bridge/trust.h"
#include "quorin/platform/sim/sim_desktop.h"

namespace quorin::desktop {
namespace {

TEST(TrustTest, DocumentTable) {
  struct Case {
    std::string_view label;
    std::string_view url;
    bool trusted;
  };
  const Case cases[] = {
      {"main", "quorin://localhost/index.html", true},
      {"main", "quorin://localhost/index.html?x=1#frag", true},
      {"main", "quorin://localhost/", true},
      {"main", "quorin://localhost", true},
      {"main", "QUORIN://localhost/", true},  // schemes are case-insensitive
      {"main", "quorin://localhost/index.html/", false},
      {"main", "quorin://localhost/Index.html", false},
      {"main", "quorin://localhost/desktop-tray.html", false},
      {"main", "quorin://LOCALHOST/", false},  // the asset scheme's host stays as written
      {"main", "quorin://localhost:80/", false},
      {"main", "quorin://user@localhost/", false},
      {"main", "quorin://user:pw@localhost/", false},
      {"main", "quorin://:pw@localhost/", false},
      {"main", "quorin://evil.example/index.html", false},
      // Only the origin the web view serves the pages on: not the http(s) forms.
      {"main", "http://quorin.localhost/index.html", false},
      {"main", "https://quorin.localhost/", false},
      {"main", "https://localhost/", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"overlay", "quorin://localhost/desktop-overlay.html", true},
      {"overlay", "quorin://localhost/index.html", false},
      {"tray-menu", "quorin://localhost/desktop-tray.html", true},
      {"tray-menu", "quorin://localhost/desktop-overlay.html", false},
      {"Main", "quorin://localhost/index.html", false},
      {"tray_menu", "quorin://localhost/desktop-tray.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_document(c.label, c.url), c.trusted) << c.label << " " << c.url;
}

TEST(TrustTest, TableHoldsEveryCommandOnceWithItsWindow) {
  std::set<std::string_view> names;
  std::size_t main = 0, overlay = 0, tray = 0, loop = 0;
  for (const auto& spec : command_table().commands()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    main += spec.window == "main";
    overlay += spec.window == "overlay";
    tray += spec.window == "tray-menu";
    loop += spec.runs == Runs::loop;
    if (!spec.unavailable.empty()) {
      EXPECT_TRUE(spec.unavailable.ends_with(".")) << spec.name;
    }
  }
  EXPECT_EQ(names.size(), 94u);
  EXPECT_EQ(main, 89u);
  EXPECT_EQ(overlay, 1u);
  EXPECT_EQ(tray, 4u);
  // 38 on the window's thread, less the accessibility check, which waits for the desktop's bus.
  EXPECT_EQ(loop, 37u);
  EXPECT_TRUE(names.contains("accessibility_status"));
}

TEST(TrustTest, CommandsOnlyFromTheirOwnWindowAndPage) {
  platform::sim::SimDesktop desktop({}, {});
  auto make = [&](const char* label, const char* page) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.page = page;
    return *desktop.windows().create_window(spec);
  };
  auto main = make("main", "index.html");
  auto overlay = make("overlay", "desktop-overlay.html");
  auto tray = make("tray-menu", "desktop-tray.html");
  auto other = make("other", "index.html");

  EXPECT_TRUE(is_command_allowed("capture_start", *main));
  EXPECT_FALSE(is_command_allowed("Capture_start", *main));
  EXPECT_FALSE(is_command_allowed("overlay_action", *main));
  EXPECT_FALSE(is_command_allowed("tray_menu_command", *main));
  EXPECT_TRUE(is_command_allowed("overlay_action", *overlay));
  EXPECT_FALSE(is_command_allowed("capture_start", *overlay));
  EXPECT_TRUE(is_command_allowed("tray_menu_measured", *tray));
  EXPECT_FALSE(is_command_allowed("overlay_action", *tray));
  EXPECT_FALSE(is_command_allowed("capture_start", *other));

  EXPECT_TRUE(ensure_trusted_window(*main, "main"));
  EXPECT_FALSE(ensure_trusted_window(*tray, "main"));
  desktop.sim_window("main")->set_document_url("https://evil.example/index.html");
  EXPECT_FALSE(is_command_allowed("capture_start", *main));
  desktop.sim_window("main")->set_document_url(std::nullopt);  // the web view cannot tell
  EXPECT_FALSE(is_command_allowed("capture_start", *main));
  auto refused = ensure_trusted_window(*main, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kUntrustedDocument);
}

}  // namespace
}  // namespace quorin::desktop
