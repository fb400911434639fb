// Saved captures, history deletion, quit and the key dialog in the real program. Page commands are
// called as the page calls them: a probe run of the test build (quorin_page_host) hands the main
// page a script of the test's own, which reports through `probe_result` into "probe.json".
#include <signal.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "desktop_tools.h"
#include "latency/record.h"
#include "lib/json.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

class PeripheryProgramTest : public PageScriptTest {
 protected:
  fs::path service_recording(const std::string& id) { return root / "Data" / "recordings" / id; }
  static std::optional<json::Value> read_json(const fs::path& path) {
    auto text = quorin::api::read_file(path);
    if (!text) return std::nullopt;
    auto doc = json::parse_strict(*text);
    return doc ? std::optional<json::Value>(*doc) : std::nullopt;
  }
};

// A mono 16 kHz 16-bit WAV file of a 440 Hz tone.
fs::path tone_wav(const fs::path& path, int seconds) {
  const std::uint32_t rate = 16000, samples = rate * static_cast<std::uint32_t>(seconds), bytes = samples * 2;
  std::string out = "RIFF";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  u32(36 + bytes);
  out += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out += "data";
  u32(bytes);
  for (std::uint32_t i = 0; i < samples; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

// Whether a window with this title became the active window while the program runs.
bool window_active(Program& program, quorin::testing::desktop::Desktop& keys, const std::string& title) {
  bool up = eventually(
                [&] {
                  auto active = keys.active_window();
                  return (active && active->title == title) || !program.running();
                },
                60s) &&
            program.running();
  std::this_thread::sleep_for(500ms);  // its entry takes the focus once it is drawn
  return up;
}

// Starts the program, waits for its set-up, then taps the toggle chord until a capture runs.
std::optional<std::string> start_capture_by_shortcut(Program& program, const fs::path& root,
                                                     quorin::testing::desktop::Desktop& keys) {
  if (!eventually([&] { return program.logged("setup complete") || !program.running(); }) || !program.running())
    return std::nullopt;
  return tap_until_capturing(keys, root, "super+ctrl");
}

TEST_F(PeripheryProgramTest, ACaptureCutShortBySigtermIsKeptThenImportedListedAndDeletedEverywhere) {
  auto keys = quorin::testing::desktop::Desktop::open();
  ASSERT_TRUE(keys) << keys.error();
  fs::create_directories(root / "State");
  fs::permissions(root / "State", fs::perms::owner_all);
  std::ofstream(root / "State" / "preferences.json") << R"({"recording":"Win+Ctrl","toggle":true})";
  fs::permissions(root / "State" / "preferences.json", fs::perms::owner_read | fs::perms::owner_write);

  // SIGTERM while recording: the quit sequence finishes the capture on disk and ends with 0.
  std::string id;
  {
    Program program({"--user-root", root.string()}, tmp / "first.log");
    auto started = start_capture_by_shortcut(program, root, *keys);
    ASSERT_TRUE(started) << quorin::api::read_file(tmp / "first.log").value_or("");
    id = *started;
    // Two seconds of tone into the microphone, still recording when the signal comes.
    auto session = quorin::testing::desktop::session();
    ASSERT_TRUE(quorin::testing::desktop::feed_microphone(tone_wav(tmp / "tone.wav", 2), *session));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << quorin::api::read_file(tmp / "first.log").value_or("");
  }
  EXPECT_NE(capture_states(root)[id], "capturing");
  std::error_code ec;
  EXPECT_GT(fs::file_size(root / "Data" / "native-recordings" / id / "audio.wav", ec), 44u) << ec.message();

  // On the next start it is listed and imported into the service's store as the page imports
  // it; then deleted, it is gone from the list, the service and the capture store.
  auto result = run_page_script(R"JS(
    const id = ')JS" + id + R"JS(';
    const listed = await call('capture_list');
    const rows = listed.ok ? listed.value.filter((row) => row.id === id) : [];
    result.listed = rows.length === 1 ? rows[0].capture_state : JSON.stringify(listed);
    const imported = await call('capture_import', { id });
    result.imported = imported.ok ? true : imported.error;
    const stored = await fetch('/api/v1/recordings/' + id);
    result.service_state = stored.ok ? (await stored.json()).data.audio.state : String(stored.status);
    const deleted = await call('capture_delete', { id });
    result.deleted = deleted.ok ? true : deleted.error;
    const after = await call('capture_list');
    result.listed_after = after.ok && after.value.some((row) => row.id === id);
    result.service_audio_status = (await fetch('/api/v1/recordings/' + id + '/audio')).status;
  )JS");
  EXPECT_TRUE(result["listed"] == "complete" || result["listed"] == "interrupted") << result.dump();
  EXPECT_EQ(result["imported"], true) << result.dump();
  EXPECT_EQ(result.value("service_state", ""), "saved") << result.dump();
  EXPECT_EQ(result["deleted"], true) << result.dump();
  EXPECT_EQ(result.value("listed_after", true), false) << result.dump();
  EXPECT_NE(result.value("service_audio_status", 200), 200) << result.dump();
  EXPECT_FALSE(fs::exists(root / "Data" / "native-recordings" / id));
  EXPECT_FALSE(fs::exists(service_recording(id) / "audio"));
}

TEST_F(PeripheryProgramTest, HistoryDeletionWhileAnUploadRunsIsRefusedAndKeepsTheLatencyRecords) {
  fs::create_directories(root / "Data");
  fs::permissions(root / "Data", fs::perms::owner_all);
  api::LatencyRecord record;
  record.recording_id = *Uuid::parse("6f1c2f0e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");
  record.attempt_id = *Uuid::parse("7a2b3c4d-5e6f-4a1b-9c2d-3e4f5a6b7c8d");
  record.model_sha256 = std::string(64, 'a');
  record.outcome = api::LatencyOutcome::succeeded;
  auto latency = root / "Data" / "latency.json";
  ASSERT_TRUE(api::write_store_text(latency, api::latency_export_json({record})));
  auto before = quorin::api::read_file(latency);
  ASSERT_TRUE(before);

  // A large one-shot upload holds the store's upload guard while it writes; deletion is asked for
  // once the service shows it arriving.
  auto result = run_page_script(R"JS(
    const id = crypto.randomUUID();
    const size = 128 * 1024 * 1024;
    const metadata = { id, created_at_ms: Date.now(), duration_ms: 1000, byte_length: size, mime_type: 'audio/wav',
                       input_language: 'en', capture_state: 'complete' };
    // The multipart body as plain bytes.
    const boundary = 'quorin-test-boundary';
    const text = (t) => new TextEncoder().encode(t);
    const head = text('--' + boundary + '\r\nContent-Disposition: form-data; name="metadata"\r\n\r\n' +
      JSON.stringify({ api_version: '1', data: metadata }) + '\r\n--' + boundary +
      '\r\nContent-Disposition: form-data; name="audio"; filename="recording.wav"\r\nContent-Type: audio/wav\r\n\r\n');
    const tail = text('\r\n--' + boundary + '--\r\n');
    const body = new Uint8Array(head.length + size + tail.length);
    body.set(head, 0);
    body.set(tail, head.length + size);
    const began = Date.now();
    // What the polls saw, each change once with its time, told when the upload is not seen.
    result.polls = [];
    const saw = (what) => {
      if (result.polls.at(-1)?.[1] !== what) result.polls.push([Date.now() - began, what]);
    };
    const upload = fetch('/api/v1/recordings', {
      method: 'POST', body, headers: { 'Content-Type': 'multipart/form-data; boundary=' + boundary } });
    upload.then((reply) => saw('answered ' + reply.status), () => saw('upload failed'));
    // Paced, so that the polls leave the program's loop room to read the body they wait for.
    let state = null;
    const until = Date.now() + 120000;
    while (state !== 'uploading' && Date.now() < until) {
      result.poll_count = (result.poll_count ?? 0) + 1;
      const reply = await fetch('/api/v1/recordings/' + id);
      if (reply.ok) state = (await reply.json()).data.audio.state;
      saw(reply.ok ? state : 'status ' + reply.status);
      if (state === 'saved') break;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    result.seen_uploading = state === 'uploading';
    if (state === 'uploading') {
      const deletion = await call('history_delete');
      result.refusal = deletion.ok ? 'deleted: ' + JSON.stringify(deletion.value) : deletion.error;
    }
    result.upload_status = (await upload).status;
  )JS");
  ASSERT_EQ(result.value("seen_uploading", false), true) << result.dump();
  EXPECT_EQ(result.value("refusal", ""), "An upload is active; retry history deletion later.") << result.dump();
  EXPECT_EQ(result.value("upload_status", 0), 201) << result.dump();
  EXPECT_EQ(quorin::api::read_file(latency), before);
}

TEST_F(PeripheryProgramTest, TheKeyDialogStoresASealedKeyThatTheProviderListReports) {
  auto keys = quorin::testing::desktop::Desktop::open();
  ASSERT_TRUE(keys) << keys.error();
  const std::string key = "sk-test-periphery-4711";
  auto result = run_page_script(R"JS(
    const configured = async () => {
      const list = (await (await fetch('/api/v1/providers')).json()).providers;
      return list.find((p) => p.id === 'openai').configured;
    };
    result.configured_before = await configured();
    const prompt = await call('credential_prompt', { provider: 'openai' });
    result.prompt = prompt.ok ? prompt.value : prompt.error;
    result.configured_after = await configured();
  )JS",
                                [&](Program& program) {
                                  // Type into the dialog once it is up, then confirm with Return.
                                  ASSERT_TRUE(window_active(program, *keys, "Velloran Dictate API key"));
                                  for (char c : key) ASSERT_TRUE(keys->tap(c == '-' ? "minus" : std::string(1, c)));
                                  ASSERT_TRUE(keys->tap("Return"));
                                });
  EXPECT_EQ(result.value("configured_before", true), false) << result.dump();
  EXPECT_EQ(result.value("prompt", ""), "saved") << result.dump();
  EXPECT_EQ(result.value("configured_after", false), true) << result.dump();
  auto stored = quorin::api::read_file(root / "State" / "credentials" / "openai.cred");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(key), std::string::npos);
  EXPECT_EQ(stored->find("periphery"), std::string::npos);
}

TEST_F(PeripheryProgramTest, TheModelFileDialogOpensOnlyForACatalogModelAndCancelImportsNothing) {
  auto keys = quorin::testing::desktop::Desktop::open();
  ASSERT_TRUE(keys) << keys.error();
  auto result = run_page_script(R"JS(
    const unknown = await call('import_model', { model: 'no-such-model' });
    result.unknown = unknown.ok ? 'opened' : unknown.error;
    const canceled = await call('import_model', { model: 'whisper-tiny' });
    result.canceled = canceled.ok ? canceled.value === null : canceled.error;
    const text = await call('import_model', { model: 'qwen3-4b-instruct-2507-q4' });
    result.text = text.ok ? text.value === null : text.error;
  )JS",
                                [&](Program& program) {
                                  // A speech model, then a local text model.
                                  for (int i = 0; i < 2; ++i) {
                                    ASSERT_TRUE(window_active(program, *keys, "Import model weights"));
                                    ASSERT_TRUE(keys->tap("Escape"));
                                    ASSERT_TRUE(eventually([&] {
                                      auto active = keys->active_window();
                                      return !active || active->title != "Import model weights";
                                    }));
                                  }
                                });
  EXPECT_EQ(result.value("unknown", ""), "Unknown model.") << result.dump();
  EXPECT_EQ(result["canceled"], true) << result.dump();
  EXPECT_EQ(result["text"], true) << result.dump();
  // The model stores make their folders when first read; a cancelled import leaves no file in them.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root / "Models", ec))
    if (!entry.is_directory()) ADD_FAILURE() << "left in the models folder: " << entry.path();
}

}  // namespace
}  // namespace quorin::e2e
