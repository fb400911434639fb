// Licence notices, legal links, the setup guide's progress and the accessibility check.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/periphery/notices.h"
#include "shell/periphery/onboarding.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDamaged = "The license list is damaged. Repair the installation.";
constexpr const char* kNotListed = "That notice is not part of this installation.";

struct NoticesFixture : ShellFixture {
  NoticesFixture() {
    shell->app_dir = tmp / "app";
    fs::create_directories(tmp / "app" / "notices");
  }
  void index(const std::string& text) { std::ofstream(tmp / "app" / "notices" / "index.json") << text; }
  void file(const std::string& name, const std::string& bytes) {
    std::ofstream(tmp / "app" / "notices" / name, std::ios::binary) << bytes;
  }
  std::string text_of(const std::string& path) {
    return call("main", "notice_text", json::Value{{"path", path}}.dump()).value;
  }
};

std::string entry(const std::string& path, const std::string& kind = "text") {
  return R"({"path":")" + path + R"(","title":"T","group":"G","kind":")" + kind + R"("})";
}

TEST(NoticesTest, TheIndexListsTextAndSourceNoticesAndOnlyTextIsRead) {
  NoticesFixture f;
  EXPECT_EQ(f.call("main", "notices_index").value, "[]");  // no index: nothing installed
  EXPECT_EQ(f.text_of("notices/a.txt"), kNotListed);
  f.index(R"({"version":1,"extra":true,"notices":[)" + entry("notices/a.txt") + "," +
          R"({"path":"notices/src","title":"S","group":"G","kind":"source","more":1}]})" + "\n");
  f.file("a.txt", "MIT \xff licence");
  f.file("src", "source");
  // Exactly the four keys (the answer's writer orders them by name).
  EXPECT_EQ(f.call("main", "notices_index").value,
            R"([{"group":"G","kind":"text","path":"notices/a.txt","title":"T"},)"
            R"({"group":"G","kind":"source","path":"notices/src","title":"S"}])");
  EXPECT_EQ(f.text_of("notices/a.txt"), "\"MIT \xef\xbf\xbd licence\"");
  EXPECT_EQ(f.text_of("notices/src"), kNotListed);
  EXPECT_EQ(f.text_of("notices/A.txt"), kNotListed);
  EXPECT_EQ(f.call("overlay", "notices_index").value, "Untrusted document.");
}

TEST(NoticesTest, AnyBadEntryDamagesTheWholeIndex) {
  NoticesFixture f;
  const std::string cases[] = {
      R"({"version":2,"notices":[]})",
      R"({"version":1,"notices":[)" + entry("notices/../etc/passwd") + "]}",
      R"({"version":1,"notices":[)" + entry("notices/a\\..\\..\\b") + "]}",
      R"({"version":1,"notices":[)" + entry("licences/a.txt") + "]}",
      R"({"version":1,"notices":[)" + entry("notices/a.txt", "Text") + "]}",
      R"({"version":1,"notices":[{"path":"notices/a.txt","title":"T","group":"G"}]})",
      R"({"version":1,"version":1,"notices":[]})",
      R"({"version":"1","notices":[]})",
      R"({"version":1,"notices":[]} x)",
  };
  for (const auto& index : cases) {
    f.index(index);
    EXPECT_EQ(f.call("main", "notices_index").value, kDamaged) << index;
    EXPECT_EQ(f.text_of("notices/a.txt"), kDamaged) << index;
  }
  // Empty and "." parts are not climbing out.
  f.index(R"({"version":1,"notices":[)" + entry("notices//./a.txt") + "]}");
  EXPECT_NE(f.call("main", "notices_index").value, kDamaged);
}

TEST(NoticesTest, SizeLimitAndMissingFiles) {
  NoticesFixture f;
  f.index(R"({"version":1,"notices":[)" + entry("notices/max.txt") + "," + entry("notices/over.txt") + "," +
          entry("notices/gone.txt") + "]}");
  f.file("max.txt", std::string(kMaxNoticeBytes, 'a'));
  f.file("over.txt", std::string(kMaxNoticeBytes + 1, 'a'));
  auto max = read_notice_text(f.tmp / "app", "notices/max.txt");
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(max->size(), kMaxNoticeBytes);
  EXPECT_EQ(f.text_of("notices/over.txt"), "This notice is too large to show. It is in the notices folder.");
  EXPECT_EQ(f.text_of("notices/gone.txt"), "This notice is missing. Repair the installation.");
  EXPECT_EQ(f.call("main", "notices_folder").value, "null");
  EXPECT_EQ(f.desktop.sim_launcher().opened(), std::vector<std::string>{(f.tmp / "app" / "notices").string()});
  f.shell->app_dir.clear();
  EXPECT_EQ(f.call("main", "notices_index").value, "Application path unavailable.");
}

TEST(NoticesTest, OnlyTheFixedLegalLinksOpen) {
  NoticesFixture f;
  EXPECT_EQ(f.call("main", "legal_open", R"({"kind":"privacy"})").value, "null");
  EXPECT_EQ(f.call("main", "legal_open", R"({"kind":"key-openrouter"})").value, "null");
  ASSERT_EQ(f.desktop.sim_launcher().opened_urls().size(), 2u);
  EXPECT_TRUE(f.desktop.sim_launcher().opened_urls()[0].ends_with("/privacy"));
  for (const char* kind : {"Privacy", "key-local", "file:///etc/passwd", ""})
    EXPECT_EQ(f.call("main", "legal_open", json::Value{{"kind", kind}}.dump()).value, "Unknown link.") << kind;
  for (const char* kind : {"terms", "security", "support", "key-openai", "key-gemini", "key-grok"})
    EXPECT_TRUE(legal_link(kind)) << kind;

  platform::sim::SimConfig no_handler;
  no_handler.file_manager_available = false;
  ShellFixture none(no_handler);
  EXPECT_EQ(none.call("main", "legal_open", R"({"kind":"terms"})").value,
            "The page could not be opened. It is at " + *legal_link("terms"));
}

TEST(OnboardingTest, ProgressIsStoredAndAnUnreadableDocumentShowsTheGuideAgain) {
  ShellFixture f;
  EXPECT_EQ(f.call("main", "onboarding_get").value, R"({"completed_version":0,"current_version":1})");
  EXPECT_EQ(f.call("main", "onboarding_save", R"({"completed":true})").value,
            R"({"completed_version":1,"current_version":1})");
  auto path = f.tmp / "State" / "onboarding.json";
  EXPECT_EQ(*api::read_file(path), R"({"completed_version":1})");
  EXPECT_EQ(f.call("main", "onboarding_get").value, R"({"completed_version":1,"current_version":1})");
  EXPECT_EQ(f.call("main", "onboarding_save", R"({"completed":false})").value,
            R"({"completed_version":0,"current_version":1})");

  const struct {
    std::string document;
    std::uint32_t completed;
  } cases[] = {
      {R"({"completed_version":7})", 7},
      {R"({"completed_version":1} )"
       "\n",
       1},
      {R"({"completed_version":1,"x":1})", 0},
      {R"({"completed_version":"1"})", 0},
      {R"({"completed_version":-1})", 0},
      {R"({"completed_version":1.5})", 0},
      {R"({"completed_version":4294967296})", 0},
      {R"({"completed_version":1} trailing)", 0},
      {R"({"completed_version":1,"completed_version":1})", 0},
      {"[1]", 1},
      {"[]", 0},
      {"[1,2]", 0},
      {R"(["1"])", 0},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << c.document;
    EXPECT_EQ(read_completed_version(f.tmp.path()), c.completed) << c.document;
  }
}

TEST(OnboardingTest, AFailedSaveKeepsTheOldDocument) {
  ShellFixture f;
  ASSERT_TRUE(f.call("main", "onboarding_save", R"({"completed":true})").ok);
  // The document's place is taken by a folder: the replacement cannot land.
  fs::remove(f.tmp / "State" / "onboarding.json");
  fs::create_directories(f.tmp / "State" / "onboarding.json" / "x");
  EXPECT_EQ(f.call("main", "onboarding_save", R"({"completed":false})").value,
            "Could not record setup progress. The guide will open again next time.");
  EXPECT_EQ(f.call("main", "onboarding_get").value, R"({"completed_version":0,"current_version":1})");
}

TEST(OnboardingTest, AccessibilityFollowsTheBusAndNamesTheLinuxSetting) {
  ShellFixture f;
  EXPECT_EQ(f.call("main", "accessibility_status").value,
            R"({"globe_action":null,"supported":true,"tap_active":false,"trusted":true})");
  f.desktop.sim_accessibility().answers = false;
  EXPECT_EQ(json::Value::parse(f.call("main", "accessibility_status").value)["trusted"], false);
  auto open = f.call("main", "accessibility_open");
  EXPECT_FALSE(open.ok);
  EXPECT_NE(open.value.find("AT-SPI"), std::string::npos);
}

}  // namespace
}  // namespace quorin::desktop::testing
