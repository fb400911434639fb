// Backup commands through the main window's bridge over the real service: a settings file exported
// from one user root is previewed, applied and undone in another, and the commands' refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config_support.h"
#include "lib/store.h"
#include "service/account_sync.h"
#include "service/service.h"
#include "shell_fixture.h"
#include "startup/sync_port.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;

// One user root with the program's shell over the service's own stores.
struct RootFixture : ShellFixture {
  explicit RootFixture(const fs::path& root) {
    api::reset_process_state();  // which also drops the configuration, so this one comes after it
    folders.emplace(api::testing::Variables{{"QUORIN_DATA_DIR", (root / "Data").string()},
                                            {"QUORIN_STATE_DIR", (root / "State").string()}});
    fs::create_directories(root / "Data");
    fs::create_directories(root / "State");
    shell->sync = std::make_unique<ServiceSyncPort>();
    shell->portable = std::make_unique<ServicePortablePort>();
  }
  ~RootFixture() { api::reset_process_state(); }

  api::sync_engine::DeviceDocuments& documents() { return (*api::account_sync_context())->device->documents; }
  json::Value ok(std::string command, std::string args = "{}") {
    auto answer = call("main", command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    return answer.ok ? json::Value::parse(answer.value) : json::Value();
  }
  // The page's command with the dialog answering `chosen` (none: cancelled).
  platform::sim::SimAnswer with_file(std::optional<std::string> chosen, std::string command, std::string args = "{}") {
    desktop.sim_dialogs().queue_file_answer(std::move(chosen));
    return call("main", std::move(command), std::move(args));
  }
  std::size_t applied_events() {
    std::size_t n = 0;
    for (const auto& e : window("main")->emitted())
      n += e.event == "quorin-sync" && e.payload.find("applied") != std::string::npos;
    return n;
  }

  std::optional<api::testing::ScopedConfig> folders;
};

TEST(PortableCommandsTest, AFileExportedFromOneRootIsPreviewedAppliedAndUndoneInAnother) {
  quorin::testing::TempDir roots;
  const fs::path file = roots.path() / "moved settings.json";
  api::sync_engine::Local source;
  {
    RootFixture a(roots.path() / "a");
    auto docs = a.documents().load();
    ASSERT_TRUE(docs);
    auto mine = *docs;
    mine.settings.ui_language = api::TextLanguage::he;
    mine.vocabulary.hints = {{std::nullopt, "שלום", true}, {std::nullopt, "Kubernetes", true}};
    ASSERT_TRUE(a.documents().apply(*docs, mine));
    EXPECT_EQ(a.ok("portable_theme", R"({"id":"dark","kind":"dark"})"), nullptr);

    EXPECT_EQ(a.with_file(std::nullopt, "portable_export").value, "false") << "a cancelled save writes nothing";
    auto saved = a.with_file("file://localhost" + roots.path().string() + "/moved%20settings.json", "portable_export");
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, "true");
    auto request = a.desktop.sim_dialogs().file_requests().back();
    EXPECT_TRUE(request.save);
    EXPECT_TRUE(request.suggested_name.starts_with("quorin-settings-")) << request.suggested_name;
    EXPECT_EQ(request.extensions, std::vector<std::string>{"json"});
    source = *a.documents().load();
  }
  ASSERT_TRUE(fs::exists(file));

  RootFixture b(roots.path() / "b");
  auto before = b.documents().load();
  ASSERT_TRUE(before);
  EXPECT_EQ(
      b.with_file(std::nullopt, "portable_import_preview", R"({"categories":["settings","dictionary"],"mode":"merge"})")
          .value,
      "null");
  auto previewed = b.with_file(file.string(), "portable_import_preview",
                               R"({"categories":["settings","dictionary"],"mode":"merge"})");
  ASSERT_TRUE(previewed.ok) << previewed.value;
  auto preview = json::Value::parse(previewed.value);
  EXPECT_EQ(preview["categories"], json::Value::parse(R"(["settings","dictionary"])"));
  EXPECT_EQ(preview["dictionary"]["added"].size(), 2u);
  EXPECT_EQ(*b.documents().load(), *before) << "the preview changes nothing";

  auto import_id = preview["import_id"].get<std::string>();
  auto receipt = b.ok("portable_import_apply", R"({"importId":")" + import_id + R"(","choices":{}})");
  EXPECT_EQ(receipt["state"], "applied") << receipt.dump();
  EXPECT_EQ(b.applied_events(), 1u);
  auto after = *b.documents().load();
  EXPECT_EQ(after.settings, source.settings);
  EXPECT_EQ(after.vocabulary.hints.size(), 2u);

  auto status = b.ok("portable_status");
  EXPECT_EQ(status["sync"], nullptr);
  EXPECT_EQ(status["sync_available"], true);
  EXPECT_EQ(status["theme"]["kind"], "dark");
  auto offer = status["last_import"];
  EXPECT_EQ(offer["import_id"], import_id);
  EXPECT_EQ(offer["current_revision"], offer["local_revision"]);
  auto rollback = json::Value{{"importId", offer["import_id"]},
                              {"rollbackSnapshotId", offer["rollback_snapshot_id"]},
                              {"expectedLocalRevision", offer["local_revision"]}};
  auto undone = b.ok("portable_rollback", rollback.dump());
  EXPECT_EQ(undone["state"], "applied") << undone.dump();
  EXPECT_EQ(*b.documents().load(), *before) << "the undo puts back what the root had";
  EXPECT_EQ(b.ok("portable_rollback", rollback.dump()), undone) << "a repeated undo answers the same";
  EXPECT_EQ(b.applied_events(), 3u);
}

TEST(PortableCommandsTest, RefusedFilesAndArgumentsChangeNothing) {
  quorin::testing::TempDir roots;
  RootFixture f(roots.path());
  const std::string args = R"({"categories":["settings","dictionary"],"mode":"merge"})";
  ASSERT_TRUE(api::write_store_text(roots.path() / "big.json", std::string(524289, ' ')));
  ASSERT_TRUE(
      api::write_store_text(roots.path() / "v2.json", R"({"format":"varnex-quorin-portable","format_version":2})"));
  ASSERT_TRUE(api::write_store_text(roots.path() / "twice.json",
                                    R"({"format":"varnex-quorin-portable","format":"varnex-quorin-portable"})"));
  // A pipe with no writer: opening it to wait for one would hang the command.
  ASSERT_EQ(::mkfifo((roots.path() / "pipe.json").c_str(), 0600), 0);
  struct Case {
    std::string chosen;
    std::string answer;
  };
  for (const auto& c : std::vector<Case>{{(roots.path() / "big.json").string(), "invalid_file"},
                                         {(roots.path() / "v2.json").string(), "unsupported_version"},
                                         {(roots.path() / "twice.json").string(), "invalid_file"},
                                         {(roots.path() / "missing.json").string(), "invalid_file"},
                                         {roots.path().string(), "invalid_file"},
                                         {(roots.path() / "pipe.json").string(), "invalid_file"},
                                         {"https://example.com/settings.json", "Choose a local file."}}) {
    auto answer = f.with_file(c.chosen, "portable_import_preview", args);
    EXPECT_FALSE(answer.ok) << c.chosen;
    EXPECT_EQ(answer.value, c.answer) << c.chosen;
  }
  EXPECT_FALSE(fs::exists(roots.path() / "State" / "account-sync" / "portable.json"));

  for (
      auto [command, body] :
      {std::pair{"portable_import_apply",
                 R"({"importId":"5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d","choices":{"x":"local"}})"},
       {"portable_import_apply",
        R"({"importId":"5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d","choices":{"5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d":"mine"}})"},
       {"portable_import_preview", R"({"categories":["settings"],"mode":"Merge"})"}}) {
    auto answer = f.call("main", command, body);
    EXPECT_FALSE(answer.ok) << body;
    EXPECT_TRUE(answer.value.starts_with("Command ")) << answer.value;
  }
  auto stale = f.ok("portable_import_apply", R"({"importId":"5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d","choices":{}})");
  EXPECT_EQ(stale["reason"], "stale_preview");
  EXPECT_EQ(f.call("main", "portable_theme", R"({"id":"bad id","kind":"dark"})").value, "Unknown theme.");
  EXPECT_EQ(f.call("overlay", "portable_status").value, "Untrusted document.");
  EXPECT_EQ(f.call("main", "sync_preview", R"({"categories":["settings"],"disposition":"restore_once"})").value,
            "not_signed_in");
}

}  // namespace
}  // namespace quorin::desktop::testing
