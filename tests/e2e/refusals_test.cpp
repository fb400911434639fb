// What the real main page is told when the shell or the service refuses what it sent: a command
// that does not exist, an argument whose text the page's own string made half of a surrogate
// pair, and a batch plan without its id.
#include "program.h"

namespace quorin::e2e {
namespace {

class RefusalsTest : public PageScriptTest {};

TEST_F(RefusalsTest, ThePageIsToldWhatWasWrong) {
  auto result = run_page_script(R"JS(
    result.unknown = await call('no_such_command', {});
    result.half_pair = await call('transcript_edit', { parent: crypto.randomUUID(), text: 'caf\ud83d' });
    const plan = await fetch('/api/v1/batches', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ api_version: '1', data: { sources: [], operation: 'transcribe', options: {} } }) });
    result.plan = { status: plan.status, text: await plan.text() };
  )JS");
  EXPECT_EQ(result["unknown"], json::Value::parse(R"({"ok":false,"error":"Command no_such_command does not exist."})"));
  EXPECT_EQ(result["half_pair"].value("error", ""),
            R"(Command transcript_edit got an invalid argument "text": the text holds a character that is not valid )"
            "Unicode.")
      << result.dump();
  EXPECT_EQ(result["plan"], json::Value::parse(R"({"status":422,"text":"The batch plan is missing \"id\"."})"));
}

}  // namespace
}  // namespace quorin::e2e
