// Model file import from the page: the file dialog, the recorder checks around it, and the engine's
// import of the chosen file into its models folder.
#include <gtest/gtest.h>

#include "config_support.h"
#include "jobs/service_context.h"
#include "lib/crypto.h"
#include "lib/store.h"
#include "service/service.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using platform::sim::SecretAnswer;

const std::string kWeights = "tiny weights for the import test";

api::testing::Variables folders_of(const fs::path& root) {
  return {{"QUORIN_DATA_DIR", (root / "Data").string()},
          {"QUORIN_STATE_DIR", (root / "State").string()},
          {"QUORIN_MODELS_DIR", (root / "Models").string()}};
}

struct ImportFixture : ShellFixture {
  ImportFixture() {
    auto catalog = std::make_shared<std::vector<api::ManagedModel>>();
    api::ManagedModel model;
    model.id = "tiny";
    model.display_name = "Tiny";
    model.file_name = "tiny.bin";
    model.sha256 = sha256_hex(kWeights);
    model.bytes = kWeights.size();
    catalog->push_back(model);
    api::set_service_model_catalog(std::move(catalog));
    fs::create_directories(tmp / "Data");
    write("chosen.bin", kWeights);
  }
  ~ImportFixture() { api::set_service_model_catalog(nullptr); }

  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(api::write_store_text(tmp / name, bytes));
  }
  platform::sim::SimAnswer import(std::string model, SecretAnswer chosen, std::function<void()> while_open = {}) {
    desktop.sim_dialogs().queue_file_answer(std::move(chosen), std::move(while_open));
    return call("main", "import_model", R"({"model":")" + model + R"("})");
  }
  fs::path imported() const { return tmp / "Models" / "tiny.bin"; }

  api::testing::ScopedConfig folders{folders_of(tmp.path())};
};

TEST(ModelImportTest, TheChosenFileBecomesTheManagedCopy) {
  ImportFixture f;
  auto answer = f.import("tiny", std::optional<std::string>((f.tmp / "chosen.bin").string()));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "null");
  EXPECT_EQ(api::read_file(f.imported()), kWeights);
  auto requests = f.desktop.sim_dialogs().file_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filter_name, "Model weights");
  EXPECT_EQ(requests[0].extensions, (std::vector<std::string>{"bin", "gguf"}));
  // A second import of the same model meets the managed copy.
  EXPECT_EQ(f.import("tiny", std::optional<std::string>((f.tmp / "chosen.bin").string())).value,
            "Model weights already exist. Verify or delete the managed copy first.");
}

TEST(ModelImportTest, RefusalsAndCancelImportNothing) {
  const struct {
    const char* name;
    std::string model;
    SecretAnswer chosen;
    const char* reply;  // the page's answer: "null" or the message
    bool dialog;
  } cases[] = {
      {"canceled", "tiny", std::optional<std::string>(), "null", true},
      {"unknown id", "nope", std::optional<std::string>("/x.bin"), "Unknown model.", false},
      {"not a local file", "tiny", std::optional<std::string>("sftp://host/tiny.bin"), "Select a local weights file.",
       true},
      {"other bytes", "tiny", std::optional<std::string>("<other>"),
       "Imported file size or SHA-256 does not match this model.", true},
      {"no dialog", "tiny", std::unexpected(std::string("No display.")), "No display.", true},
  };
  for (const auto& c : cases) {
    ImportFixture f;
    f.write("other.bin", kWeights + "!");
    auto chosen = c.chosen;
    if (chosen && *chosen == std::optional<std::string>("<other>"))
      chosen = std::optional((f.tmp / "other.bin").string());
    auto answer = f.import(c.model, chosen);
    EXPECT_EQ(answer.value, c.reply) << c.name;
    EXPECT_EQ(f.desktop.sim_dialogs().file_requests().size(), c.dialog ? 1u : 0u) << c.name;
    EXPECT_FALSE(fs::exists(f.imported())) << c.name;
  }
}

TEST(ModelImportTest, ARecordingStartedWhileTheDialogIsOpenStopsTheImport) {
  ImportFixture f;
  std::string started;
  auto answer = f.import("tiny", std::optional<std::string>((f.tmp / "chosen.bin").string()), [&] {
    started = f.call("main", "capture_start", R"({"id":")" + Uuid::generate_v4().str() + R"(","language":"en"})").value;
  });
  EXPECT_NE(started.find(R"("active":true)"), std::string::npos) << started;
  EXPECT_EQ(answer.value, "Finish recording before importing model files.");
  EXPECT_FALSE(fs::exists(f.imported()));
  // And while one runs, the command refuses before any dialog.
  EXPECT_EQ(f.import("tiny", std::optional<std::string>()).value, "Finish recording before importing model files.");
  EXPECT_EQ(f.desktop.sim_dialogs().file_requests().size(), 1u);
}

TEST(ModelImportTest, ThePanelHearsOfTheSavedModelEvenWhenTheEngineHasNotFollowed) {
  ShellFixture f;
  api::testing::ScopedConfig folders{folders_of(f.tmp.path())};
  auto settings = settings_port();
  ASSERT_TRUE(settings);
  auto options = settings->transcription();
  options.selection = {api::ProviderId::local, "whisper-base"};
  options.input_language = api::InputLanguage::en;
  auto saved = settings->save_transcription(options);
  ASSERT_TRUE(saved) << saved.error().message;
  // The engine takes a new selection only when it can take the model lock.
  ASSERT_TRUE((*api::service_context())->managed->select_model(std::nullopt));
  auto readiness = local_engine_port()->readiness();
  ASSERT_TRUE(readiness);
  EXPECT_EQ((*readiness)["weights"]["state"], "not_installed") << readiness->dump();
}

}  // namespace
}  // namespace quorin::desktop::testing
