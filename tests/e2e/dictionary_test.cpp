// The dictionary page in the real program: a save that meets a dictionary saved meanwhile by
// another window of the page is refused with the conflict text, the user reviews and merges the
// two, and the merged words reach the next cloud transcription as its prompt.
#include "cloud_fake.h"
#include "dictation.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

// The main page's part: acts as the user does and reports what it saw.
const std::string kScript = logged_main_script(R"JS(
  const button = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name || b.getAttribute('aria-label') === name);
  const type = (input, text) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const status = () => document.querySelector('.dict-status')?.textContent ?? '';

  // This window opens its dictionary and starts adding a word of its own.
  (await until('the Dictionary tab', () => button('Dictionary'))).click();
  (await until('the add button', () => { const b = button('Add word'); return b && !b.disabled && b; })).click();
  const field = await until('the add dialog', () => document.querySelector('[role=dialog] input'));
  type(field, 'Kubernetes');

  // Meanwhile the other window reads the same dictionary and saves a word first. While the dialog is
  // open the page does not reload for an announced change (recording the theme at start announces
  // one, whenever it gets to it), so this window's save goes against the version it read.
  const read = await fetch('/api/v1/vocabulary');
  const tag = read.headers.get('ETag');
  const other = (await read.json()).data;
  other.hints.push({ text: 'Rothschild', enabled: true });
  const saved = await fetch('/api/v1/vocabulary', { method: 'PUT', headers: { 'Content-Type': 'application/json', 'If-Match': tag },
                                                    body: JSON.stringify({ api_version: '1', data: other }) });
  result.other_save = saved.status;

  (await until('an enabled Add', () => { const b = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent === 'Add'); return b && !b.disabled && b; })).click();
  const notice = await until('the conflict notice', () => [...document.querySelectorAll('[role=alert]')].find((a) => a.textContent.includes('The saved dictionary changed')));
  await until('the current version', () => notice.textContent.includes('The current version is shown.'));
  result.notice = notice.querySelector('p').textContent;
  result.status_in_conflict = status();

  (await until('the review button', () => { const b = button('Review unsaved changes'); return b && !b.disabled && b; })).click();
  const review = await until('the review', () => document.querySelector('[role=dialog] .review-list'));
  result.review = [...review.querySelectorAll('li > strong')].map((s) => s.textContent);
  (await until('Apply', () => { const b = button('Apply reviewed changes'); return b && !b.disabled && b; })).click();
  await until('the merged save', () => status() === 'Saved');
  result.saved = (await (await fetch('/api/v1/vocabulary')).json()).data.hints.map((h) => h.text);

  // The next dictation carries the merged words.
  button('Home').click();
  result.dictation = await dictate();
)JS");

class DictionaryPageTest : public DesktopProgramTest {};

TEST_F(DictionaryPageTest, AConflictingSaveIsReviewedAndTheMergedWordsReachTheNextCloudRequest) {
  fakes::CloudFake cloud;
  cloud.set_transcript("Kubernetes runs on Rothschild.");
  ASSERT_TRUE(prepare_root(root));
  ASSERT_TRUE(configure_cloud(root, "whisper-1"));
  auto speech = tmp / "speech.wav";
  ASSERT_TRUE(speak(speech, "Kubernetes runs on Rothschild."));
  auto result = run_main_script(kScript, speech, {"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->contains("exception")) << result->dump();

  EXPECT_EQ(result->value("other_save", 0), 200) << result->dump();
  EXPECT_EQ(result->value("notice", ""),
            "The saved dictionary changed while you were editing. Your last change was not saved, and your unsaved "
            "changes are kept for review. The current version is shown.");
  EXPECT_EQ(result->value("status_in_conflict", ""), "Not saved");
  EXPECT_EQ((*result)["review"], nlohmann::json::array({"Kubernetes"}));
  EXPECT_EQ((*result)["saved"], nlohmann::json::array({"Rothschild", "Kubernetes"}));
  auto file = api::read_file(root / "Data" / "vocabulary.json");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("\"Kubernetes\""), std::string::npos) << *file;
  EXPECT_NE(file->find("\"Rothschild\""), std::string::npos) << *file;

  auto requests = cloud.requests(fakes::Endpoint::openai_transcription);
  ASSERT_FALSE(requests.empty()) << result->dump();
  std::string prompt;
  for (const auto& field : requests.back().fields)
    if (field.name == "prompt") prompt = field.value;
  EXPECT_EQ(prompt, "Rothschild, Kubernetes");
}

}  // namespace
}  // namespace quorin::e2e
