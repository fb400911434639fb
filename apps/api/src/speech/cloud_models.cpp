#include "speech/cloud_models.h"

namespace quorin::api {

namespace {

constexpr InputLanguage kEnglishAndHebrew[] = {InputLanguage::en, InputLanguage::he, InputLanguage::mixed};
constexpr InputLanguage kEnglish[] = {InputLanguage::en};
constexpr std::string_view kHintAndPrompt =
    "Single language hint; mixed speech uses automatic detection and a preservation prompt.";

constexpr CloudSpeechModel kModels[] = {
    {ProviderId::openai, "gpt-transcribe", kEnglishAndHebrew,
     "Language list; both Hebrew and English for mixed speech."},
    {ProviderId::openai, "gpt-4o-transcribe", kEnglishAndHebrew, kHintAndPrompt},
    {ProviderId::openai, "gpt-4o-mini-transcribe", kEnglishAndHebrew, kHintAndPrompt},
    {ProviderId::openai, "whisper-1", kEnglishAndHebrew, kHintAndPrompt},
    {ProviderId::gemini, "gemini-3.8-flash", kEnglishAndHebrew,
     "Transcription and language preservation instructions; accuracy requires audio evaluation."},
    {ProviderId::grok, "grok-voice-transcribe-2.0", kEnglish,
     "English formatting hint with format=true. xAI's published language list has no Hebrew, so Quorin registers "
     "English only."},
};

}  // namespace

std::span<const CloudSpeechModel> cloud_speech_models() { return kModels; }

std::vector<std::string_view> cloud_speech_model_names(ProviderId provider) {
  std::vector<std::string_view> out;
  for (const auto& m : kModels)
    if (m.provider == provider) out.push_back(m.model);
  return out;
}

}  // namespace quorin::api
