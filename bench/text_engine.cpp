// Request building and reply validation of the text engine for a 10,000-word mixed English and
// Hebrew transcript: the time per call of each host's request, and of reading and checking a
// cleanup and a polish answer, next to a plain JSON parse of the same reply as the yardstick.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "writing/checks/cleanup_check.h"
#include "writing/checks/polish_check.h"
#include "writing/engine/requests.h"
#include "writing/local_text/reply_shapes.h"

namespace {

using namespace quorin::api;
namespace json = quorin::json;

constexpr int kWords = 10'000;

const std::vector<std::string>& word_list() {
  static const std::vector<std::string> list = {
      "the", "meeting", "is",    "moved", "to",    "thursday", "please", "send",  "notes",    "and",
      "um",  "review",  "draft", "שלום",  "פגישה", "מחר",      "הצעה",   "5",     "3.5",      "project",
      "not", "budget",  "we",    "אני",   "לא",    "customer", "update", "today", "www.a.io", "question"};
  return list;
}

struct Texts {
  std::string raw;        // what was said
  std::string cleaned;    // the same words, with capitals and full stops
  std::string rephrased;  // cleaned, with every "draft" said as "sketch"
};

const Texts& texts() {
  static const Texts t = [] {
    std::mt19937 rng(36);
    const auto& words = word_list();
    Texts out;
    std::string previous;
    for (int i = 0; i < kWords; ++i) {
      std::string w = words[rng() % words.size()];
      // A negation keeps what it applies to, so the rephrased word never follows one.
      if (w == "draft" && (previous == "not" || previous == "לא")) w = "project";
      previous = w;
      // A full stop after a web address would change the address.
      bool sentence_end = i % 12 == 11 && w.find('.') == std::string::npos;
      out.raw += w;
      out.raw += ' ';
      std::string shown = w;
      if (i % 12 == 0 && shown[0] >= 'a' && shown[0] <= 'z' && shown.find('.') == std::string::npos)
        shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
      out.cleaned += shown;
      out.cleaned += sentence_end ? ". " : " ";
      out.rephrased += w == "draft" ? "sketch" : shown;
      out.rephrased += sentence_end ? ". " : " ";
    }
    return out;
  }();
  return t;
}

// The cleanup answer of a chat host: the cleaned text as one span inside the reply.
const std::string& chat_reply() {
  static const std::string reply = [] {
    auto spans = json::Value{{"spans", json::Value::array({texts().cleaned})}}.dump();
    return json::Value{
        {"choices",
         json::Value::array(
             {{{"finish_reason", "stop"}, {"index", 0}, {"message", {{"content", spans}, {"role", "assistant"}}}}})},
        {"usage", {{"prompt_tokens", 20000}, {"completion_tokens", 20000}}}}
        .dump();
  }();
  return reply;
}

void BM_BuildRequest(benchmark::State& state) {
  static const ProviderId providers[] = {ProviderId::openai, ProviderId::gemini, ProviderId::grok,
                                         ProviderId::openrouter};
  static const char* models[] = {"gpt-5.6-luna", "gemini-3.8-flash", "grok-4.3", "x-ai/grok-4.3"};
  const auto i = static_cast<std::size_t>(state.range(0));
  const ModelSelection selection{providers[i], models[i]};
  const TextBases bases{"https://a/v1", "https://g/v1beta", "https://x/v1", "https://o/api/v1"};
  const std::string instructions(2000, 'i');
  const std::string credential = "Bearer sk-bench";
  for (auto _ : state) {
    auto request = build_text_request(bases, selection, std::nullopt, text_reasoning(selection, true, std::nullopt),
                                      instructions, texts().raw, credential);
    benchmark::DoNotOptimize(request.body.data());
  }
  state.SetLabel(std::string(provider_id_name(providers[i])) + ", " + std::to_string(texts().raw.size()) +
                 " transcript bytes");
}
BENCHMARK(BM_BuildRequest)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The yardstick: parsing the reply once, nothing else.
void BM_PlainJsonParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse_strict(chat_reply()));
  state.SetLabel(std::to_string(chat_reply().size()) + " reply bytes");
}
BENCHMARK(BM_PlainJsonParse)->Unit(benchmark::kMicrosecond);

// The whole acceptance of a cleanup answer: the reply, its span shape and the word check.
void BM_ValidateCleanupReply(benchmark::State& state) {
  for (auto _ : state) {
    auto reply = json::parse_strict(chat_reply());
    auto text = read_provider_reply(ProviderId::grok, *reply);
    auto spans = read_spans_reply(*text);
    bool ok = validate_cleanup_spans(texts().raw, (*spans)[0], false, false);
    if (!ok) state.SkipWithError("the cleanup answer was refused");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ValidateCleanupReply)->Unit(benchmark::kMicrosecond);

// The word check alone, and the polish check on a rephrasing.
void BM_CleanupCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(validate_cleanup_spans(texts().raw, texts().cleaned, false, false));
}
BENCHMARK(BM_CleanupCheck)->Unit(benchmark::kMicrosecond);

void BM_PolishCheckLenient(benchmark::State& state) {
  // A changed word: the strict rule refuses, and every lenient rule runs.
  quorin::api::modes::Formatting formatting;
  bool accepted = false;
  for (auto _ : state) {
    accepted = validate_polish_output(texts().raw, texts().rephrased, formatting);
    benchmark::DoNotOptimize(accepted);
  }
  state.SetLabel(accepted ? "accepted" : "refused");
}
BENCHMARK(BM_PolishCheckLenient)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
