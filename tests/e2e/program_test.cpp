// The quorin program itself under a display: start-up to "setup complete", the data lease against
// a second copy, a clean end on SIGTERM, and a probe run of the real page.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "lib/json.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

// The socket inodes among a process's open files.
std::vector<std::string> socket_inodes(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) out.push_back(target.substr(8, target.size() - 9));
  }
  return out;
}

// Whether any of the process's sockets is an IP socket (TCP or UDP, IPv4 or IPv6).
bool has_network_socket(pid_t pid) {
  auto inodes = socket_inodes(pid);
  for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      if (std::find(inodes.begin(), inodes.end(), field) != inodes.end()) return true;
    }
  }
  return false;
}

// Entries under `root` (itself included) that anyone but the owner may reach. One gone since it
// was listed (a database's journal, say) has no permissions left to read, and reaches nobody.
std::vector<std::string> shared_entries(const fs::path& root) {
  std::vector<std::string> out;
  auto check = [&](const fs::path& p) {
    auto st = fs::symlink_status(p);
    if (st.type() != fs::file_type::symlink && st.type() != fs::file_type::not_found &&
        (st.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
      out.push_back(p.string());
  };
  check(root);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    check(it->path());
  return out;
}

TEST_F(ProgramTest, StartsWithItsWindowRefusesASecondCopyAndEndsCleanlyOnSigterm) {
  auto root = tmp / "root";
  Program first({"--user-root", root.string()}, tmp / "first.log");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !first.running(); }));
  ASSERT_TRUE(first.running());
  EXPECT_TRUE(log_has(root, "main window and panel created"));
  EXPECT_TRUE(eventually([] { return x_windows().find("\"Velloran Dictate\"") != std::string::npos; }, 10s));
  // The service runs inside the program and is never served on a network socket.
  EXPECT_FALSE(has_network_socket(first.pid()));
  // Everything it made, the web view's data included, is the user's alone.
  EXPECT_TRUE(eventually([&] { return fs::exists(root / "WebView"); }, 10s));
  EXPECT_EQ(shared_entries(root), std::vector<std::string>{});

  // The second copy on the same data stops at the data lease and says so (in a message box).
  Program second({"--user-root", root.string()}, tmp / "second.log");
  EXPECT_TRUE(eventually([&] { return log_has(root, "failed: Velloran Dictate data is already in use."); }));
  second.signal(SIGKILL);
  EXPECT_TRUE(first.running());

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(30s), 0);
  EXPECT_TRUE(fs::exists(root / "Data" / "desktop.lock"));
}

TEST_F(ProgramTest, SecondCopyOnTheDefaultRootHandsOverToTheFirst) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  std::vector<std::string> env{"HOME=" + tmp.path().string(), "XDG_DATA_HOME=" + (tmp / "data").string()};
  auto root = tmp / "data" / "VarnexQuorin";
  Program first({}, tmp / "first.log", env);
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !first.running(); }));
  Program second({}, tmp / "second.log", env);
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_FALSE(log_has(root, "failed: Velloran Dictate data is already in use."));
  EXPECT_TRUE(first.running());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(30s), 0);
}

TEST_F(ProgramTest, ProbeRunMountsThePageAndReachesTheService) {
  auto root = tmp / "probe";
  Program probe({"--probe", root.string()}, tmp / "probe.log");
  ASSERT_TRUE(probe.started());
  auto code = probe.wait(60s);
  auto output = quorin::api::read_file(tmp / "probe.log").value_or("");
  ASSERT_TRUE(code.has_value()) << output;
  EXPECT_TRUE(*code == 0 || *code == 1) << *code << output;  // checks of parts not built yet report false
  auto text = quorin::api::read_file(root / "probe.json");
  ASSERT_TRUE(text) << output;
  auto result = quorin::json::parse_strict(*text);
  ASSERT_TRUE(result) << *text;
  EXPECT_EQ(result->value("react_mounted", false), true) << *text;
  EXPECT_EQ(result->value("service_health", false), true) << *text;
  // A command not built yet fails its step: the checks stop there, and the result says so.
  if (result->contains("exception")) {
    EXPECT_EQ((*result)["exception"], false) << *text;
    EXPECT_EQ(result->value("native_storage", true) && result->value("raw_history_restored", true), false) << *text;
  } else {
    EXPECT_EQ(result->value("microphone_disabled", false), true) << *text;
  }
}

}  // namespace
}  // namespace quorin::e2e
