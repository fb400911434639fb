#include <gtest/gtest.h>

#include "desktop_settings/model_catalog.h"
#include "language/language.h"

namespace quorin::api {
namespace {

TEST(LanguageCatalogTest, CloudModelsThenLocalOnes) {
  std::vector<LocalModelEntry> local = {
      {"ivrit-turbo", {InputLanguage::he}, "Hebrew fine-tune. English and mixed speech are not enabled."},
      {"whisper-base-en", {InputLanguage::en}, "English only."}};
  auto c = load_language_catalog(local);
  ASSERT_EQ(c.presets.size(), 3u);
  EXPECT_EQ(c.presets[2].language_hints, (std::vector<TextLanguage>{TextLanguage::he, TextLanguage::en}));
  ASSERT_EQ(c.models.size(), 8u);
  EXPECT_EQ(c.models[5].selection.provider, ProviderId::grok);
  EXPECT_EQ(c.models[6].selection, (ModelSelection{ProviderId::local, "ivrit-turbo"}));
  EXPECT_EQ(c.models[6].execution_location, ExecutionLocation::self_hosted_server);
  EXPECT_TRUE(c.models[6].translation_targets.empty());
  EXPECT_EQ(c.models[6].language_control, "Hebrew fine-tune. English and mixed speech are not enabled.");
}

TEST(LanguageSupportTest, Checks) {
  const std::string kUnregistered = "The selected model has no registered language capabilities.";
  const std::string kInput =
      "The selected model does not support this input language. ivrit-turbo supports Hebrew only.";
  const std::string kTranslate =
      "Translation is explicitly selected but is not supported by this adapter. Select preserved spoken language.";
  struct Case {
    ModelSelection selection;
    InputLanguage input;
    OutputLanguage output;
    std::string error;
  } cases[] = {
      {{ProviderId::openai, "gpt-4o-transcribe"}, InputLanguage::mixed, OutputLanguage::preserve(), ""},
      {{ProviderId::grok, "grok-voice-transcribe-2.0"}, InputLanguage::he, OutputLanguage::preserve(), kInput},
      {{ProviderId::openai, "GPT-4o-transcribe"}, InputLanguage::en, OutputLanguage::preserve(), kUnregistered},
      {{ProviderId::openai, "whisper-1"}, InputLanguage::en, OutputLanguage::translate(TextLanguage::he), kTranslate},
      {{ProviderId::openai, "whisper-1"}, InputLanguage::en, OutputLanguage::preserve(), ""},
      {{ProviderId::openrouter, "whisper-1"},
       InputLanguage::en,
       OutputLanguage::translate(TextLanguage::he),
       kUnregistered},
  };
  for (const auto& c : cases) {
    auto r = check_language_support(c.selection, c.input, c.output);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.selection.model;
    } else {
      ASSERT_FALSE(r) << c.selection.model;
      EXPECT_EQ(r.error(), ApiError::permanent(ErrorCode::unsupported_capability, c.error));
    }
  }
}

TEST(LanguageJsonTest, OutputLanguageForms) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"mode":"preserve"})", true},
      {R"({"mode":"translate","language":"en"})", true},
      {R"({"language":"he","mode":"translate"})", true},
      {R"({"mode":"preserve","language":"en"})", false},
      {R"({"mode":"translate"})", false},
      {R"({"mode":"translate","language":"EN"})", false},
      {R"({"mode":"translate","language":"he","x":1})", false},
      {R"({"mode":"other"})", false},
      {R"("preserve")", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OutputLanguage::from_json(*json::parse_strict(c.text)).has_value(), c.ok) << c.text;
  for (auto bad : {R"("EN")", R"("english")", R"("")"})
    EXPECT_FALSE(read_input_language(*json::parse_strict(bad))) << bad;
  EXPECT_EQ(*read_input_language(*json::parse_strict(R"({"mixed":null})")), InputLanguage::mixed);
  json::Writer w;
  OutputLanguage::translate(TextLanguage::he).write(w);
  EXPECT_EQ(w.str(), R"({"mode":"translate","language":"he"})");
}

TEST(ProviderIdTest, ExactNames) {
  EXPECT_EQ(*read_provider_id(*json::parse_strict(R"("openrouter")")), ProviderId::openrouter);
  EXPECT_EQ(*read_provider_id(*json::parse_strict(R"({"local":null})")), ProviderId::local);
  for (auto bad : {R"("OpenRouter")", R"({"local":{}})", R"({"local":null,"grok":null})", "3"})
    EXPECT_FALSE(read_provider_id(*json::parse_strict(bad))) << bad;
  EXPECT_FALSE(read_execution_location(*json::parse_strict(R"("self-hosted-server")")));
}

}  // namespace
}  // namespace quorin::api
