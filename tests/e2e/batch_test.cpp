// The batch panel in the real program: a dictation transcribed in the cloud, then the panel at
// the top of the history plans a batch of it, the paid work is acknowledged, the batch is
// started and the panel's polling shows it complete with the new version.
#include "cloud_fake.h"
#include "dictation.h"
#include "program.h"

namespace quorin::e2e {
namespace {

const std::string kScript = logged_main_script(R"JS(
  const enabled = (root, text) => { const b = [...root.querySelectorAll('button')].find((x) => x.textContent.startsWith(text)); return b && !b.disabled && b; };

  // One dictation to reprocess.
  result.dictation = await dictate();

  // The panel at the top of the history.
  const panel = await until('the batch panel', () => document.querySelector('.history details.batch-panel'));
  panel.querySelector('summary').click();
  (await until('the recording to select', () => panel.querySelector('input[aria-label^="Select recording"]'))).click();
  (await until('the plan button', () => enabled(panel, 'Review batch plan (1)'))).click();
  const batch = await until('the planned batch', () => panel.querySelector('article.batch'));
  result.planned = batch.querySelector('h3').textContent;
  result.summary = [...batch.querySelectorAll(':scope > p')].map((p) => p.textContent);
  result.start_before_acknowledging = !!enabled(batch, 'Start reviewed batch');
  (await until('the acknowledgement', () => [...batch.querySelectorAll('label')].find((l) => l.textContent.includes('cloud charges'))?.querySelector('input'))).click();
  (await until('an enabled start', () => enabled(batch, 'Start reviewed batch'))).click();
  await until('the completed batch', () => batch.querySelector('h3').textContent.endsWith('· complete'), 120000);
  result.finished = batch.querySelector('h3').textContent;
  result.item = batch.querySelector('ol li p').textContent;
  result.new_result = [...batch.querySelectorAll('ol li pre')].map((p) => p.textContent);
  result.batches = (await (await fetch('/api/v1/batches')).json()).data;
)JS");

class BatchPanelTest : public DesktopProgramTest {};

TEST_F(BatchPanelTest, ABatchStartedFromTheHistoryIsPolledToComplete) {
  fakes::CloudFake cloud;
  cloud.set_transcript("Saved words, transcribed again.");
  ASSERT_TRUE(prepare_root(root));
  ASSERT_TRUE(configure_cloud(root, "whisper-1"));
  auto speech = tmp / "speech.wav";
  ASSERT_TRUE(speak(speech, "Saved words, transcribed again."));
  auto result = run_main_script(kScript, speech, {"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->contains("exception")) << result->dump();

  EXPECT_EQ(result->value("dictation", ""), "success");
  EXPECT_EQ(result->value("planned", ""), "Saved-audio transcription · planned");
  EXPECT_EQ((*result)["summary"][0], "openai / whisper-1 · 1 selected · 0 completed") << result->dump();
  EXPECT_EQ(result->value("start_before_acknowledging", true), false);
  EXPECT_EQ(result->value("finished", ""), "Saved-audio transcription · complete");
  EXPECT_NE(result->value("item", "").find("· succeeded"), std::string::npos) << result->dump();
  ASSERT_FALSE((*result)["new_result"].empty()) << result->dump();
  EXPECT_EQ((*result)["new_result"].back(), "Saved words, transcribed again.");
  const auto& batches = (*result)["batches"];
  ASSERT_EQ(batches.size(), 1u) << result->dump();
  EXPECT_EQ(batches[0]["items"][0]["version"]["text"], "Saved words, transcribed again.");
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 2u);  // the dictation and its batch
  std::cout << "batch panel run: " << result->dump() << "\n";
}

}  // namespace
}  // namespace quorin::e2e
