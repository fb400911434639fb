#include "writing/modes/processing/formatting.h"

namespace quorin::api::modes {

namespace {

constexpr std::string_view kInlineLists = "Keep enumerations inline; do not create bullet or numbered lists.";

std::string_view rewrite_line(Rewrite rewrite) {
  switch (rewrite) {
    case Rewrite::light:
      return "Keep the original wording wherever possible; make only light grammatical and punctuation corrections.";
    case Rewrite::polished:
      return "Polish grammar and flow while preserving the speaker's voice, meaning and all substantive information.";
    case Rewrite::concise:
      break;
  }
  return "Rewrite as concise finished prose. Remove redundant phrasing, but preserve all substantive information and "
         "the speaker's tone.";
}

std::string_view lists_line(const Formatting& f) {
  if (f.layout == Layout::single_line || !f.lists) return kInlineLists;
  return "When the speaker names a grocery list, shopping list, checklist, list of items, or steps and then "
         "enumerates the items, format the enumeration as a vertical list. This is required even when a "
         "conversational or hypothetical introduction comes first. Keep that introduction as prose, end it with a "
         "colon, and put each item on its own bullet line. Use numbered lines for ordered steps. A sentence merely "
         "discussing lists without enumerating items stays prose.";
}

// The examples show the list with "\n" written out, not as line breaks.
constexpr std::string_view kClosing =
    "These preferences override conflicting style requests above. Examples when the corresponding preference is "
    "enabled: 'buy these items apples milk bread' -> 'Buy these items:\\n- Apples\\n- Milk\\n- Bread'; "
    "'הוא אמר פתח מירכאות אני מגיע סגור מירכאות' -> 'הוא אמר: \"אני מגיע\"'; "
    "'תשלח את ה pull request מחר בעצם ביום חמישי' -> 'תשלח את ה-pull request ביום חמישי'. Examples illustrate "
    "formatting only; never add their content to the output.";

}  // namespace

std::string formatting_instructions(const Formatting& f) {
  const std::string_view lines[] = {
      rewrite_line(f.rewrite),
      f.layout == Layout::single_line
          ? "Keep editable output on one line. Use inline punctuation instead of paragraph or list breaks. Protected "
            "snippets keep their exact formatting."
          : "Use paragraph breaks between distinct ideas, not at every pause or sentence.",
      lists_line(f),
      f.remove_fillers ? "Remove nonmeaningful fillers, accidental repetitions and abandoned false starts. Keep "
                         "meaningful emphasis and uncertainty."
                       : "Preserve fillers, repetitions and false starts.",
      f.self_corrections ? "Resolve explicit self-corrections: 'Tuesday, actually Thursday' becomes 'Thursday'. Keep "
                           "the corrected value, not both. Do not guess ambiguous recognition errors."
                         : "Preserve spoken corrections as spoken; do not remove earlier alternatives.",
      f.spoken_punctuation
          ? "Interpret clear spoken formatting cues such as 'open quote', 'close quote', 'colon', 'dot dot dot', "
            "'open parentheses', 'close parentheses', 'new line' and 'new paragraph', including their Hebrew "
            "equivalents. Distinguish formatting intent from literal discussion: 'it does not add new lines' stays "
            "prose. Use apostrophes for contractions and possession; quoted speech uses quotation marks; "
            "parenthetical asides may use parentheses. Do not mechanically convert every mention of punctuation."
          : "Do not convert spoken punctuation or layout commands; preserve their words. Still punctuate sentences "
            "naturally.",
  };
  std::string out;
  for (auto line : lines) {
    out += line;
    out += '\n';
  }
  out += kClosing;
  return out;
}

}  // namespace quorin::api::modes
