#include <gtest/gtest.h>

#include "config_support.h"
#include "jobs/change_signal.h"
#include "jobs/runtime.h"
#include "local_support.h"
#include "service/service.h"
#include "setup_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
using testing::SetupFixture;
using testing::write_file;

using quorin::testing::read_text;

constexpr std::string_view kTranscription =
    R"({"selection":{"provider":"local","model":"ivrit-turbo"},"input_language":"he","output_language":{"mode":"preserve"},"vocabulary":{"hints":[],"corrections":[],"snippets":[]},"cleanup":{"mode":"off"}})";

TEST(SettingsRecordTest, ReadsStrictlyAndWritesInFieldOrder) {
  std::string t(kTranscription);
  struct Case {
    std::string text;
    bool ok;
  };
  for (const auto& [text, ok] : std::vector<Case>{
           {R"({"transcription":)" + t + R"(,"ui_language":"he"})", true},
           {R"({"ui_language":{"he":null},"transcription":)" + t + "}", true},
           {R"(["he",)" + t + "]", true},
           {R"(["he"])", false},
           {R"(["he",)" + t + ",1]", false},
           {R"({"ui_language":"he"})", false},
           {R"({"ui_language":"fr","transcription":)" + t + "}", false},
           {R"({"ui_language":"he","transcription":)" + t + R"(,"extra":1})", false},
       }) {
    auto value = json::parse_strict(text);
    ASSERT_TRUE(value) << text;
    auto s = Settings::from_json(*value);
    EXPECT_EQ(s.has_value(), ok) << text;
    if (s) {
      EXPECT_EQ(settings_json(*s), R"({"ui_language":"he","transcription":)" + t + "}");
    }
  }
  EXPECT_NE(Settings::from_json(nlohmann::json::parse(R"(["he"])")).error().find("struct Settings with 2 elements"),
            std::string::npos);
  // Trailing content, a second version or a repeated key refuse the document.
  auto doc = R"({"api_version":"1","data":{"ui_language":"he","transcription":)" + t + "}}";
  EXPECT_TRUE(read_settings_envelope(doc + "\n"));
  EXPECT_FALSE(read_settings_envelope(doc + "x"));
  EXPECT_FALSE(read_settings_envelope(R"({"api_version":"2")" + doc.substr(17)));
  EXPECT_FALSE(read_settings_envelope(R"({"api_version":1)" + doc.substr(17)));
  EXPECT_FALSE(read_settings_envelope(R"({"api_version":"1","api_version":"1")" + doc.substr(17)));
}

TEST(SettingsRecordTest, DefaultsAreEnglishInterfaceAndHebrewSpeech) {
  EXPECT_EQ(
      settings_json(default_settings()),
      R"({"ui_language":"en","transcription":{"selection":{"provider":"local","model":"whisper-large-v3-turbo"},"input_language":"he","output_language":{"mode":"preserve"},"vocabulary":{"hints":[],"corrections":[],"snippets":[]},"cleanup":{"mode":"off"}}})");
}

class SettingsContextTest : public ::testing::Test, public SetupFixture {
 protected:
  fs::path settings_file() const { return state_dir() / "settings.json"; }
  void save_document(const std::string& model, const std::string& input, const std::string& provider = "local") {
    fs::create_directories(state_dir());
    write_file(settings_file(), settings_body(model, input, provider));
  }
};

TEST_F(SettingsContextTest, NoDocumentIsAFirstRunWithTheDefaults) {
  open_context();
  EXPECT_TRUE(context->first_run());
  EXPECT_EQ(context->current(), default_settings());
  EXPECT_EQ(engine->selected_model(), std::nullopt);
}

TEST_F(SettingsContextTest, SavedDocumentSelectsItsLocalModel) {
  save_document("ivrit-turbo", "he");
  open_context();
  EXPECT_FALSE(context->first_run());
  EXPECT_EQ(engine->selected_model(), "ivrit-turbo");

  // A cloud selection leaves the engine without a model.
  save_document("gpt-4o-transcribe", "mixed", "openai");
  open_context();
  EXPECT_EQ(context->current().transcription.selection.provider, ProviderId::openai);
  EXPECT_EQ(engine->selected_model(), std::nullopt);
}

TEST_F(SettingsContextTest, TheSavedModelIsSelectedWhoeverHoldsTheModelChangeGuard) {
  save_document("ivrit-turbo", "he");
  using Hold = std::function<std::function<void()>(ManagedRuntime&)>;
  const std::pair<const char*, Hold> holds[] = {
      {"a recognition's shared lease",
       [](ManagedRuntime& e) {
         auto lease = std::make_shared<ModelChangeLock::Guard>(*e.model_change_read_guard());
         return [lease] { lease->release(); };
       }},
      {"a supervisor pass outlasting a change's 5 s wait",
       [](ManagedRuntime& e) {
         auto pass = std::make_shared<ModelChangeLock::Guard>(*e.maintenance_for_testing());
         return [pass] { pass->release(); };
       }},
      {"another model change",
       [](ManagedRuntime& e) {
         auto change = std::make_shared<ModelChangeLock::Guard>(*e.acquire_model_change_guard());
         return [change] { change->release(); };
       }},
      {"a recording",
       [](ManagedRuntime& e) {
         e.recording_started();
         return [&e] { e.recording_ended(); };
       }},
  };
  // Weights the stand-in worker starts with, so each row ends with a local job.
  contents["ivrit-turbo"] = "{}";
  *std::ranges::find(models, "ivrit-turbo", &ManagedModel::id) =
      testing::model_of("ivrit-turbo", "ivrit-turbo.bin", "{}");
  engine = open();
  install(*engine, "ivrit-turbo");
  for (const auto& [name, hold] : holds) {
    SCOPED_TRACE(name);
    engine = open();
    ASSERT_TRUE(engine);
    auto release = hold(*engine);
    auto service = std::make_shared<ServiceContext>(
        ServiceContext{paths(), ProviderKeyStore{state_dir() / "credentials", sealer}, engine});
    context = open_settings_context(service, clock);
    EXPECT_EQ(engine->selected_model(), "ivrit-turbo");
    release();
    // Once the guard is free, the next supervisor pass starts the engine for it.
    engine->supervise_once();
    EXPECT_EQ(runtime_state_model(engine->status()), "ivrit-turbo") << state_of(*engine);
    // And a local job runs on it.
    ASSERT_TRUE(testing::eventually([&] { return std::holds_alternative<engine_state::Ready>(engine->status()); }))
        << state_of(*engine);
    auto audio = testing::saved_recording(dir.path() / "jobs" / name,
                                          testing::wav_file(16'000, 1, testing::ramp(16'000)), "audio/wav");
    auto text = LocalClient::managed(engine)->transcribe(
        audio, testing::speech_options(ProviderId::local, "ivrit-turbo", InputLanguage::he), {});
    EXPECT_TRUE(text) << text.error().message;
    context.reset();
    engine.reset();
  }
}

TEST_F(SettingsContextTest, LanguageRefusedDocumentIsIgnoredAndKept) {
  for (auto [model, input] : {std::pair{"ivrit-turbo", "en"}, std::pair{"not-in-catalog", "he"}}) {
    save_document(model, input);
    auto before = read_text(settings_file());
    open_context();
    EXPECT_TRUE(context->first_run()) << model;
    EXPECT_EQ(engine->selected_model(), std::nullopt);
    EXPECT_EQ(read_text(settings_file()), before);
  }
}

TEST_F(SettingsContextTest, DamagedDocumentIsSetAsideAndTheRunStartsFresh) {
  for (std::string text :
       std::vector<std::string>{"", "{", R"({"api_version":"2","data":{}})", settings_body("ivrit-turbo") + "x"}) {
    fs::create_directories(state_dir());
    write_file(settings_file(), text);
    open_context();
    EXPECT_TRUE(context->first_run()) << text;
    EXPECT_FALSE(fs::exists(settings_file())) << text;
  }
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(state_dir()))
    aside += e.path().filename().string().starts_with("settings.json.damaged-");
  EXPECT_EQ(aside, 4u);
}

TEST_F(SettingsContextTest, SaveChecksLanguagesEmptiesTheDictionaryAndSignals) {
  open_context();
  auto base = default_settings();

  auto refused = [&](std::string model, InputLanguage input, OutputLanguage output, std::string_view message) {
    auto s = base;
    s.transcription.selection = {ProviderId::local, std::move(model)};
    s.transcription.input_language = input;
    s.transcription.output_language = output;
    auto r = context->save(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::unsupported_capability);
    EXPECT_EQ(r.error().message, message);
  };
  refused("whisper-nope", InputLanguage::he, {}, "The selected model has no registered language capabilities.");
  refused("whisper-base-en", InputLanguage::he, {},
          "The selected model does not support this input language. ivrit-turbo supports Hebrew only.");
  refused("whisper-tiny", InputLanguage::he, OutputLanguage::translate(TextLanguage::en),
          "Translation is explicitly selected but is not supported by this adapter. Select preserved spoken language.");
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_TRUE(context->first_run());

  auto s = base;
  s.ui_language = TextLanguage::he;
  s.transcription.selection = {ProviderId::local, "whisper-tiny"};
  s.transcription.input_language = InputLanguage::mixed;
  s.transcription.vocabulary.hints = {"Quorin"};
  auto signal = changes.value();
  auto saved = context->save(s);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(saved->transcription.vocabulary.hints.empty());
  EXPECT_EQ(context->current(), *saved);
  EXPECT_FALSE(context->first_run());
  EXPECT_EQ(engine->selected_model(), "whisper-tiny");
  EXPECT_GT(changes.value(), signal);
  EXPECT_EQ(read_text(settings_file()), envelope_json(settings_json(*saved)));

  // The next start reads what was saved.
  open_context();
  EXPECT_EQ(context->current(), *saved);
  EXPECT_EQ(engine->selected_model(), "whisper-tiny");
}

TEST_F(SettingsContextTest, RecordingsAndBusyEnginesRefuseModelChanges) {
  open_context();
  auto local = default_settings();
  local.transcription.selection = {ProviderId::local, "whisper-tiny"};
  ASSERT_TRUE(context->save(local));

  engine->recording_started();
  auto ui_only = local;
  ui_only.ui_language = TextLanguage::he;
  auto r = context->save(ui_only);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Finish recording before changing, importing or deleting models.");
  EXPECT_EQ(r.error().code, ErrorCode::invalid_request);
  engine->recording_ended();

  // A recognition or download holds one permit: the same model still saves, another does not.
  auto share = engine->model_change_read_guard();
  ASSERT_TRUE(share);
  EXPECT_TRUE(context->save(ui_only));
  for (auto other :
       {ModelSelection{ProviderId::local, "ivrit-turbo"}, ModelSelection{ProviderId::openai, "whisper-1"}}) {
    auto s = ui_only;
    s.transcription.selection = other;
    r = context->save(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), model_change_busy_error());
    EXPECT_EQ(context->current(), ui_only);
    EXPECT_EQ(engine->selected_model(), "whisper-tiny");
  }
  share->release();

  // Moving to a cloud provider clears the engine's model.
  auto cloud = ui_only;
  cloud.transcription.selection = {ProviderId::openai, "whisper-1"};
  EXPECT_TRUE(context->save(cloud));
  EXPECT_EQ(engine->selected_model(), std::nullopt);
}

TEST_F(SettingsContextTest, FailedWriteKeepsTheDocumentAndTheCurrentSettings) {
  open_context();
  auto first = default_settings();
  first.transcription.selection = {ProviderId::local, "whisper-tiny"};
  ASSERT_TRUE(context->save(first));
  auto before = read_text(settings_file());
  // A folder the rename cannot replace stands in for a failed move.
  fs::rename(settings_file(), state_dir() / "kept.json");
  fs::create_directories(settings_file() / "occupied");
  auto second = first;
  second.ui_language = TextLanguage::he;
  auto r = context->save(second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::storage_failed);
  EXPECT_EQ(
      r.error().message,
      "Storage operation failed; check free space and data-directory permissions. Retained audio is not removed.");
  EXPECT_EQ(context->current(), first);
  EXPECT_EQ(read_text(state_dir() / "kept.json"), before);
}

TEST_F(SettingsContextTest, ConcurrentSavesEndWithOneOfThemWhole) {
  open_context();
  std::vector<Settings> choices;
  for (auto ui : {TextLanguage::en, TextLanguage::he}) {
    auto s = default_settings();
    s.ui_language = ui;
    s.transcription.selection = {ProviderId::openai, "whisper-1"};
    choices.push_back(s);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { EXPECT_TRUE(context->save(choices[i % 2])); });
  for (auto& t : threads) t.join();
  auto on_disk = read_settings_envelope(read_text(settings_file()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, context->current());
}

TEST(SettingsContextCreation, AFailedCreationIsTriedAgain) {
  quorin::testing::TempDir dir;
  {
    testing::ScopedConfig none(testing::Variables{});  // no data folder, no home
    auto failed = settings_context();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), data_dir_unset_error());
  }
  testing::ScopedConfig config(testing::Variables{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()}});
  auto made = settings_context();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ((*made)->settings_path(), dir.path() / "State" / "settings.json");
  EXPECT_EQ(settings_context()->get(), made->get());
}

// Saved local work resumes as soon as the runtime opens, before anything asks for the settings.
TEST(SettingsAtServiceStart, TheSavedLocalModelIsSelectedBeforeSavedWorkResumes) {
  quorin::testing::TempDir dir;
  fs::create_directories(dir.path() / "State");
  write_file(dir.path() / "State" / "settings.json", testing::SetupFixture::settings_body("ivrit-turbo", "he"));
  testing::ScopedConfig config(
      {{"QUORIN_DATA_DIR", (dir.path() / "Data").string()}, {"QUORIN_DESKTOP_IN_PROCESS", "1"}});
  ASSERT_TRUE(shared_runtime());
  auto context = built_service_context();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->managed->selected_model(), "ivrit-turbo");
}

}  // namespace
}  // namespace quorin::api
