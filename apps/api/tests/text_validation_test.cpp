// The checks that stand between a model's answer and the user's text: the strict word check of
// cleanup, the lenient rules of polish, and the two reply shapes, with Hebrew and mixed rows.
#include <gtest/gtest.h>

#include "speech/transcription.h"
#include "writing/checks/cleanup_check.h"
#include "writing/checks/polish_check.h"
#include "writing/local_text/reply_shapes.h"

namespace quorin::api {
namespace {

struct CleanupRow {
  std::string input;
  std::string output;
  bool spoken;
  bool fillers;
  bool accepted;
};

TEST(CleanupValidation, AcceptsOnlyTidyingAsTheSwitchesAllow) {
  const CleanupRow rows[] = {
      {"I don't know", "I do not know.", false, false, true},
      {"It cannot fail", "It can't fail", false, false, true},
      {"call me at 5", "call me at five", false, false, false},
      {"it costs minus 5", "it costs -5", false, false, true},
      {"3 point 5", "3.5", false, false, true},
      {"3 point five", "3.5", false, false, false},
      {"see www.Example.com now", "see www.example.com now", false, false, false},
      {"mail dana@Example.com today", "Mail dana@Example.com today.", false, false, true},
      {"open https://a.io/x. now", "open https://a.io/x . now", false, false, false},
      {"HELLO there", "hello There", false, false, true},
      {"um I think so", "I think so", false, true, true},
      {"um I think so", "I think so", false, false, false},
      {"say comma here", "say, here", true, false, true},
      {"say comma here", "say, here", false, false, false},
      {"not comma here", "not, here", true, false, false},
      {"end question mark", "end?", true, false, true},
      {"new line please", "\nplease", true, false, true},
      {"yes", "yes indeed", true, true, false},
      {"", "x", true, true, false},
      {" ", " ", true, true, false},
      {"a b", std::string("a\0b", 3), false, false, false},
      // Hebrew and mixed
      {"שלום פסיק מה שלומך סימן שאלה", "שלום, מה שלומך?", true, false, true},
      {"שלום פסיק מה שלומך סימן שאלה", "שלום, מה שלומך?", false, false, false},
      {"אממ אני חושב שכן", "אני חושב שכן.", false, true, true},
      {"אממ אני חושב שכן", "אני חושב שכן.", false, false, false},
      {"תכתוב לא פסיק", "תכתוב לא,", true, false, false},
      {"תכתוב את המילה נקודה", "תכתוב את המילה.", true, false, false},
      {"אני הולך הביתה", "אני הולכת הביתה", false, false, false},
      {"send the PDF ל-דני מחר", "Send the pdf ל-דני מחר.", false, false, true},
      {"המחיר 3 point 5 שקלים", "המחיר 3.5 שקלים", false, false, true},
      {"מינוס 5 מעלות", "-5 מעלות", false, false, true},
      {"3 נקודה 5", "3.5", false, false, true},
      {"פתח סוגריים hello סגור סוגריים", "(hello)", true, false, true},
      {"don’t stop", "do not stop", false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input + " -> " + row.output);
    EXPECT_EQ(validate_cleanup_spans(row.input, row.output, row.spoken, row.fillers), row.accepted);
  }
  // The size rule: eight times the input plus 8192 bytes at most.
  EXPECT_TRUE(validate_cleanup_spans("a", "a" + std::string(8 + 8192 - 1, ' '), false, false));
  EXPECT_FALSE(validate_cleanup_spans("a", "a" + std::string(8 + 8192, ' '), false, false));
}

TEST(CleanupValidation, TokensAndSeparators) {
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {"covid-19", {"w:covid", "n:-19"}},
      {"Don't STOP", {"w:do", "w:not", "w:stop"}},
      {"- 5 and −3", {"s:-", "n:5", "w:and", "n:-3"}},
      {"שָׁלוֹם עולם", {"w:שָׁלוֹם", "w:עולם"}},
      {"minus 5 plus 2", {"n:-5", "n:+2"}},
      {"1,000.50 $", {"n:1,000.50", "s:$"}},
      {"ΣΊΣΥΦΟΣ", {"w:σίσυφοσ"}},
      {"x@y.z, www.A.b", {"x:x@y.z,", "x:www.A.b"}},
  };
  for (const auto& [text, tokens] : rows) EXPECT_EQ(tokenize_for_validation(text).tokens, tokens) << text;
  auto t = tokenize_for_validation(" hi, (there)!");
  EXPECT_EQ(t.separators, (std::vector<std::string>{" ", ", (", ")!"}));
  EXPECT_EQ(SPOKEN_PUNCTUATION.size(), 31u);
}

struct PolishRow {
  std::string input;
  std::string output;
  bool fillers;
  bool corrections;
  bool spoken;
  bool accepted;
};

TEST(PolishValidation, AcceptsRephrasingsThatKeepWhatCarriesMeaning) {
  const PolishRow rows[] = {
      {"call me at 5 pm", "Call me at 5 PM.", false, false, false, true},
      {"I'm sure", "I am sure.", false, false, false, true},
      {"tuesday actually thursday", "Thursday.", false, true, false, true},
      {"tuesday actually thursday", "Thursday.", false, false, false, false},
      {"meet at 5 sorry 6", "Meet at 6.", false, true, false, true},
      {"we did not go", "we went", false, false, false, false},
      {"I will call you", "you will call me", false, false, false, false},
      {"um I think we should go", "I think we should go.", true, false, false, true},
      {"um I think we should go", "I think we should go.", false, false, false, false},
      {"I like it", "I love it", true, false, false, false},
      {"I like it", "I love it", false, false, false, false},
      {"pay 5 dollars", "pay 6 dollars", false, false, false, false},
      {"pay 5 dollars", "pay 5 dollars on 3", false, false, false, false},
      {"please ship it", "ship everything", false, false, false, true},
      {"please ship it", "ship everything now", false, false, false, false},
      {"is a 5", "a 5 is.", false, false, false, true},
      {"is this right question mark", "Is this right?", false, false, true, true},
      {"is this right question mark", "Is this right?", false, false, false, false},
      {"they are going home", "they went home", false, false, false, true},
      // Hebrew and mixed
      {"שלום לכולם", "Hello everyone", false, false, false, false},
      {"אממ אני רוצה לקנות חמישה תפוחים", "אני רוצה לקנות חמישה תפוחים.", true, false, false, true},
      {"אממ אני רוצה לקנות חמישה תפוחים", "אני רוצה לקנות חמישה תפוחים.", false, false, false, false},
      {"אני לא רוצה ללכת היום", "אני לא רוצה לצאת היום", false, false, false, true},
      {"אני לא רוצה ללכת היום", "היום אני לא רוצה ללכת.", false, false, false, false},
      {"אני לא רוצה ללכת", "אני רוצה ללכת", false, false, false, false},
      {"שלח את ה-report מחר", "שלח את ה-report מחר בבוקר", false, false, false, true},
      {"send it to דני", "send it to Danny", false, false, false, false},
      {"אני מגיע ביום שני בעצם ביום שלישי", "אני מגיע ביום שלישי", false, true, false, false},
      {"הוא אמר כן", "היא אמרה כן", false, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input + " -> " + row.output);
    modes::Formatting f;
    f.remove_fillers = row.fillers;
    f.self_corrections = row.corrections;
    f.spoken_punctuation = row.spoken;
    EXPECT_EQ(validate_polish_output(row.input, row.output, f), row.accepted);
  }
  modes::Formatting f;
  EXPECT_FALSE(validate_polish_output("go now", "go later " + std::string(200, 'x'), f));  // over 3x + 128
}

TEST(PolishValidation, Helpers) {
  EXPECT_EQ(expand_pronoun_contraction("w:they're"), (std::vector<std::string>{"w:they", "w:are"}));
  EXPECT_EQ(expand_pronoun_contraction("w:he's"), (std::vector<std::string>{"w:he's"}));
  const std::pair<std::string, std::string> forms[] = {{"w:walking", "walk"}, {"w:going", "going"},  {"w:sing", "sing"},
                                                       {"w:wanted", "want"},  {"w:bed", "bed"},      {"w:cats", "cat"},
                                                       {"w:is", "be"},        {"w:does", "do"},      {"w:had", "have"},
                                                       {"n:5", "n:5"},        {"w:הולכים", "הולכים"}};
  for (const auto& [token, form] : forms) EXPECT_EQ(normalize_verb_form(token), form) << token;
  const std::vector<std::string> tokens{"n:5", "w:pm", "w:i", "w:like", "w:um", "w:שָׁלוֹם", "w:am"};
  EXPECT_TRUE(is_protected_token(tokens, 1, true));
  EXPECT_FALSE(is_protected_token(tokens, 6, true));
  EXPECT_TRUE(is_protected_token(tokens, 3, true));
  EXPECT_FALSE(is_protected_token(tokens, 4, true));
  EXPECT_TRUE(is_protected_token(tokens, 4, false));
  EXPECT_TRUE(is_protected_token(tokens, 5, true));
  const std::vector<std::string> negated{"w:not", "w:the", "w:walking"};
  EXPECT_EQ(negation_pair(negated, 0), (NegationPair{"not", "walk"}));
  EXPECT_EQ(negation_pair({"w:never"}, 0), (NegationPair{"never", std::nullopt}));
}

TEST(ReplyShapes, StrictReadersAndTheLocalSchema) {
  const std::pair<std::string, std::optional<std::vector<std::string>>> spans[] = {
      {R"( {"spans":["a","שלום"]})"
       "\n",
       std::vector<std::string>{"a", "שלום"}},
      {R"([["a","b"]])", std::vector<std::string>{"a", "b"}},
      {R"({"spans":[]})", std::vector<std::string>{}},
      {R"({"spans":["a"],"note":"x"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"([["a"],["b"]])", std::nullopt},
      {R"(x {"spans":["a"]})", std::nullopt},
      {R"({"spans":["a"]} .)", std::nullopt},
      {R"({"spans":["a"],"spans":["b"]})", std::nullopt},
      {R"({"spans":[1]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [reply, expected] : spans) {
    auto read = read_spans_reply(reply);
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, expected) << reply;
  }
  const std::pair<std::string, std::optional<std::string>> texts[] = {
      {R"({"text":"שלום world"})", "שלום world"}, {R"(["hi"])", "hi"},     {"\t{\"text\":\"\"}\r\n", ""},
      {R"({"text":"a","x":1})", std::nullopt},    {R"({})", std::nullopt}, {R"({"text":null})", std::nullopt},
      {R"({"spans":["a"]})", std::nullopt},
  };
  for (const auto& [reply, expected] : texts) {
    auto read = read_text_reply(reply);
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, expected) << reply;
  }
  const std::string spans_schema =
      R"({"additionalProperties":false,"properties":{"spans":{"items":{"type":"string"},"maxItems":2,"minItems":2,"type":"array"}},"required":["spans"],"type":"object"})";
  const std::string text_schema =
      R"({"additionalProperties":false,"properties":{"text":{"minLength":1,"type":"string"}},"required":["text"],"type":"object"})";
  EXPECT_EQ(local_output_schema(R"({"editable_spans":["a","b"],"spans":[1,2,3]})").dump(), spans_schema);
  EXPECT_EQ(local_output_schema(R"({"spans":["a","b"]})").dump(), spans_schema);
  EXPECT_EQ(local_output_schema("not json").dump(), text_schema);
  EXPECT_EQ(local_output_schema(R"({"editable_spans":"x","spans":["a","b"]})").dump(), text_schema);
  auto error = local_invalid_output_error();
  EXPECT_EQ(error.code, ErrorCode::invalid_provider_response);
  EXPECT_TRUE(error.retryable);
  EXPECT_EQ(error.message,
            "The local text model returned incomplete or invalid output. The original transcript is retained.");
}

TEST(CleanupRecords, TaggedFormsReadAndWriteStrictly) {
  auto write = [](const auto& record) {
    json::Writer w;
    record.write(w);
    return w.take();
  };
  EXPECT_EQ(write(CleanupPolicy::off()), R"({"mode":"off"})");
  EXPECT_EQ(write(CleanupResult::pending()), R"({"state":"pending"})");
  const ModelSelection s{ProviderId::gemini, "gemini-3.8-flash"};
  EXPECT_EQ(
      write(CleanupResult::succeeded("שלום.", s)),
      R"({"state":"succeeded","cleaned_text":"שלום.","selection":{"provider":"gemini","model":"gemini-3.8-flash"}})");
  auto failed = CleanupResult::failed(ApiError::transient(ErrorCode::provider_timeout, "Timed out."));
  auto failed_text = write(failed);
  EXPECT_EQ(failed_text,
            R"({"state":"failed","error":{"code":"provider_timeout","message":"Timed out.","retryable":true}})");
  EXPECT_EQ(*CleanupResult::from_json(*json::parse_strict(failed_text)), failed);

  const std::pair<std::string, bool> policies[] = {
      {R"({"selection":{"provider":"openai","model":"gpt-4.1-mini"},"mode":"enabled"})", true},
      {R"({"mode":"enabled"})", false},
      {R"({"mode":"off","selection":{"provider":"openai","model":"gpt-4.1-mini"}})", false},
      {R"({"mode":"Off"})", false},
      {R"({"mode":"off","mode":"off"})", false},
      {R"({})", false},
  };
  for (const auto& [text, ok] : policies)
    EXPECT_EQ(CleanupPolicy::from_json(*json::parse_strict(text)).has_value(), ok) << text;
  const std::pair<std::string, bool> results[] = {
      {R"({"state":"SUCCEEDED","cleaned_text":"x","selection":{"provider":"openai","model":"m"}})", false},
      {R"({"cleaned_text":"x","provider":"openai","state":"succeeded","selection":{"provider":"openai","model":"m"}})",
       false},
      {R"({"cleaned_text":"x","selection":{"provider":"openai","model":"m"},"state":"succeeded"})", true},
      {R"({"state":"pending","error":null})", false},
  };
  for (const auto& [text, ok] : results)
    EXPECT_EQ(CleanupResult::from_json(*json::parse_strict(text)).has_value(), ok) << text;
}

}  // namespace
}  // namespace quorin::api
