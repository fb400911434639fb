// Two machines of one account in the real program: two user roots, each signed in through the
// sign-in fake to the same account, share the document store fake. The programs run one after
// the other, each restart restoring its saved session.
#include <cstdlib>
#include <fstream>

#include "account_sync/values.h"
#include "cloud_fake.h"
#include "dictation.h"
#include "documents/values.h"
#include "documents_fake.h"
#include "identity_fake.h"
#include "lib/store.h"
#include "program.h"
#include "setup/settings.h"

namespace quorin::e2e {
namespace {

constexpr const char* kSyncClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";

// The main page's helpers: commands, a poll that kicks a sync pass now and then (a kick refused
// while the sign-in is still under way is let go), sign-in, and the transcript history's status
// and page.
constexpr const char* kSyncHelpers = R"JS(
  const call = (command, args) => bridge.invoke(command, args || {});
  const poll = async (what, get, ok, ms = 150000) => {
    const end = Date.now() + ms;
    for (let round = 1; ; ++round) {
      const value = await get();
      if (ok(value)) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what + ': ' + JSON.stringify(value));
      if (round % 5 === 0) await call('sync_control', { action: 'now' }).catch(() => {});
      await sleep(300);
    }
  };
  const signIn = async () => {
    if ((await call('account_snapshot')).state !== 'signed_in')
      await call('account_sign_in', { attemptId: crypto.randomUUID() });
    return poll('the sign-in', () => call('account_snapshot'), (s) => s.state === 'signed_in');
  };
  const history = async () => ({
    status: await call('transcript_status'),
    records: (await call('transcript_page', { restore: false })).records,
  });
  const texts = (h) => h.records.map((r) => r.content.data.text);
  const turnOnHistory = async () => {
    const preview = await call('transcript_preview', { mode: 'future_only' });
    await call('transcript_confirm', { id: preview.id, trust: preview.trust });
  };
  // The page as a user drives it: a control by its text once it is enabled, and the account
  // section of the settings.
  const shown = async (what, get, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = get();
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await sleep(100);
    }
  };
  const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text) && !b.disabled);
  const click = async (root, text) => (await shown(text, () => button(root, text))).click();
  const openAccount = async () => {
    (await shown('the settings button', () => document.querySelector('button[aria-label="Settings"]'))).click();
    await click(await shown('the settings', () => document.querySelector('nav[aria-label="Settings sections"]')), 'Account & sync');
  };
  const noteSaying = (start) => shown(start, () => [...document.querySelectorAll('.settings-note')].find((p) => p.textContent.startsWith(start))?.textContent);
  const banner = (start) =>
    shown(start, () => document.querySelector('section[aria-label="Sync changed elsewhere"]')?.textContent.startsWith(start) &&
                       document.querySelector('section[aria-label="Sync changed elsewhere"]').textContent);
  // Settings and dictionary sync turned on as the set-up dialog does, taking what it proposes.
  const turnOnSettingsSync = async () => {
    const preview = await call('sync_preview', { categories: ['settings', 'dictionary'], disposition: 'restore_and_sync' });
    const receipt = await call('sync_confirm', { importId: preview.preview.import_id, choices: {} });
    if (receipt.state !== 'applied') throw new Error('sync was not turned on: ' + JSON.stringify(receipt));
  };
)JS";

class AccountSyncProgramTest : public DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    for (const auto* machine : {"first", "second"}) {
      ASSERT_TRUE(prepare_root(tmp / machine));
      ASSERT_TRUE(configure_cloud(tmp / machine, "whisper-1"));
    }
    ASSERT_TRUE(speak(tmp / "speech.wav", "The meeting moves to Thursday."));
    cloud.set_transcript("The meeting moves to Thursday.");
  }

  // The program on that machine's root, with BODY as its main page's script; what it reported,
  // once `until` also held.
  json::Value run_on(const char* machine, const std::string& body, const std::function<bool()>& until = {}) {
    root = tmp / machine;
    fs::remove(root / "State" / "startup.log");
    fs::remove(tmp / "pages.log");
    std::vector<std::string> env{std::string("PATH=") + QUORIN_FAKE_BROWSER_DIR + ":" + std::getenv("PATH"),
                                 "QUORIN_OPENAI_BASE_URL=" + cloud.origin(),
                                 "QUORIN_DOCUMENT_STORE_URL=" + store.base_url()};
    for (auto& entry : identity.environment(kSyncClientId))
      if (!entry.starts_with("QUORIN_DOCUMENT_STORE_URL=")) env.push_back(entry);
    auto result = run_main_script(logged_main_script(std::string(kSyncHelpers) + body), tmp / "speech.wav", env, until);
    if (!result) return json::Value::object();
    EXPECT_FALSE(result->contains("exception")) << machine << ": " << result->dump();
    return *result;
  }

  std::string record_document(const std::string& id) const {
    return store.documents_root() + "/users/fake-uid-1/records/" + id;
  }
  // The plain fields of every stored record, or of one, as text.
  std::string records_text(std::string_view id = {}) const {
    std::string out;
    for (const auto& [name, document] : store.dump())
      if (name.find("/records/" + std::string(id)) != std::string::npos)
        out += api::documents::read_document_fields(&document.fields).dump() + "\n";
    return out;
  }

  fs::path settings_file(const char* machine) const { return tmp / machine / "State" / "settings.json"; }
  std::optional<api::Settings> settings_of(const char* machine) const {
    auto text = api::read_file(settings_file(machine));
    auto settings = text ? api::read_settings_envelope(*text) : std::unexpected(std::string("missing"));
    return settings ? std::optional(*settings) : std::nullopt;
  }
  // A change made while the program is not running.
  void set_input_language(const char* machine, api::InputLanguage language) {
    auto settings = settings_of(machine);
    ASSERT_TRUE(settings);
    settings->transcription.input_language = language;
    write_private(settings_file(machine), api::envelope_json(api::settings_json(*settings)));
  }
  bool input_language_is(const char* machine, api::InputLanguage language) const {
    auto settings = settings_of(machine);
    return settings && settings->transcription.input_language == language;
  }

  fakes::CloudFake cloud;
  fakes::IdentityFake identity{fakes::IdentityFakeOptions{.id_token_seconds = 3600}};
  fakes::DocumentStoreFake store{{"fake-project", [this](std::string_view t) { return identity.token_uid(t); }}};
};

TEST_F(AccountSyncProgramTest, ADictationItsEditAndItsDeletionReachTheOtherMachine) {
  // The first machine turns history on and dictates: the transcript goes up.
  auto first = run_on("first", R"JS(
    await signIn();
    await turnOnHistory();
    result.dictation = await dictate();
    const h = await poll('the upload', history, (h) => h.records.length > 0 && h.status.pending === 0);
    result.texts = texts(h);
    result.id = h.records[0].id;
  )JS");
  EXPECT_EQ(first.value("dictation", ""), "success") << first.dump();
  ASSERT_EQ(first["texts"], nlohmann::json::array({"The meeting moves to Thursday."})) << first.dump();
  const std::string original = first["id"];
  ASSERT_TRUE(store.document(record_document(original)));

  // The second machine turns history on, finds it in its pages and edits it.
  auto second = run_on("second", R"JS(
    await signIn();
    await turnOnHistory();
    const found = await poll('the first machine\'s transcript', history, (h) => h.records.length > 0);
    result.found = texts(found);
    result.edit = await call('transcript_edit', { parent: found.records[0].id, text: 'The meeting moves to Friday.' });
    const h = await poll('the edit\'s upload', history, (h) => h.status.pending === 0 && texts(h).includes('The meeting moves to Friday.'));
    result.texts = texts(h);
  )JS");
  EXPECT_EQ(second["found"], nlohmann::json::array({"The meeting moves to Thursday."})) << second.dump();
  ASSERT_TRUE(second["edit"].is_string()) << second.dump();
  const std::string edit = second["edit"];
  ASSERT_TRUE(store.document(record_document(edit))) << second.dump();

  // The first machine, started again, sees the edit and deletes the transcript.
  auto again = run_on("first", R"JS(
    const edited = await poll('the edit', history, (h) => texts(h).includes('The meeting moves to Friday.'));
    result.edited = texts(edited).sort();
    await call('transcript_delete', { id: ')JS" +
                                   original + R"JS(' });
    const h = await poll('the deletion\'s upload', history, (h) => h.status.pending === 0 && h.records.length === 0);
    result.after = texts(h);
  )JS");
  EXPECT_EQ(again["edited"], nlohmann::json::array({"The meeting moves to Friday.", "The meeting moves to Thursday."}))
      << again.dump();
  EXPECT_EQ(again["after"], nlohmann::json::array()) << again.dump();

  // The second machine's pages lose it too.
  auto last = run_on("second", R"JS(
    const h = await poll('the deletion', history, (h) => h.records.length === 0);
    result.after = texts(h);
  )JS");
  EXPECT_EQ(last["after"], nlohmann::json::array()) << last.dump();
  for (const auto& id : {original, edit}) {
    auto document = store.document(record_document(id));
    ASSERT_TRUE(document) << id;
    const auto fields = document->fields.dump();
    EXPECT_TRUE(fields.find("Thursday") == std::string::npos && fields.find("Friday") == std::string::npos)
        << "a deleted record keeps its text: " << fields;
  }
}

TEST_F(AccountSyncProgramTest, ADictionaryWordReachesTheOtherMachineAndASettingChangedOnBothIsResolved) {
  // A word added on the first machine goes up...
  run_on("first", R"JS(
    await signIn();
    await turnOnSettingsSync();
    const read = await fetch('/api/v1/vocabulary');
    const data = (await read.json()).data;
    data.hints.push({ text: 'Rothschild', enabled: true });
    const saved = await fetch('/api/v1/vocabulary', { method: 'PUT', headers: { 'Content-Type': 'application/json', 'If-Match': read.headers.get('ETag') },
                                                      body: JSON.stringify({ api_version: '1', data }) });
    result.saved = saved.status;
  )JS",
         [&] { return records_text().find("Rothschild") != std::string::npos; });
  // ... and comes down on the second.
  run_on("second", "await signIn(); await turnOnSettingsSync();", [&] {
    return api::read_file(tmp / "second" / "Data" / "vocabulary.json").value_or("").find("Rothschild") !=
           std::string::npos;
  });

  // Both change the spoken language while they are not running: the first's goes up first.
  set_input_language("first", api::InputLanguage::he);
  set_input_language("second", api::InputLanguage::mixed);
  const auto language = api::account_sync::setting_record_id(api::account_sync::SettingKey::input_language);
  run_on("first", "", [&] { return records_text(language.str()).find("\"he\"") != std::string::npos; });
  // The second finds its own change against it: a conflict that applies nothing until the user
  // takes the incoming value. Resolving an id with no conflict succeeds, so the conflict must be
  // shown first.
  auto resolved = run_on("second",
                         R"JS(
    const id = ')JS" + language.str() +
                             R"JS(';
    const status = await poll('the conflict', () => call('portable_status'),
                              (s) => (s.sync?.conflicts ?? []).some((c) => c.id === id));
    result.shown = status.sync.conflicts.filter((c) => c.id === id).length;
    await call('sync_resolve', { id, choice: 'incoming' });
    result.resolved = true;
  )JS",
                         [&] { return input_language_is("second", api::InputLanguage::he); });
  EXPECT_EQ(resolved["shown"], 1) << resolved.dump();
  EXPECT_EQ(resolved["resolved"], true) << resolved.dump();
  EXPECT_TRUE(input_language_is("first", api::InputLanguage::he));
}

TEST_F(AccountSyncProgramTest, AChoiceOnOneMachineThatChangesTheOtherIsSaidOnBoth) {
  const auto language = api::account_sync::setting_record_id(api::account_sync::SettingKey::input_language);
  auto cloud_language = [&](const char* value) {
    return records_text(language.str()).find(std::string("\"") + value + "\"") != std::string::npos;
  };
  // The first machine speaks Hebrew and syncs it.
  set_input_language("first", api::InputLanguage::he);
  run_on("first", "await signIn(); await turnOnSettingsSync();", [&] { return cloud_language("he"); });

  // The second keeps its own spoken language at its first sync, told beforehand that the other
  // machine changes with it.
  set_input_language("second", api::InputLanguage::mixed);
  auto keeps = run_on("second", R"JS(
    await signIn();
    await openAccount();
    await click(document, 'Set up sync…');
    const dialog = await shown('the set-up', () => document.querySelector('.sync-dialog'));
    await click(dialog, 'Compare');
    const item = await shown('the spoken language', () => [...dialog.querySelectorAll('li')].find((li) => li.textContent.startsWith('Spoken language:')));
    result.hints = [...item.querySelectorAll('small')].map((s) => s.textContent);
    item.querySelector('input[type="checkbox"]').click();
    await click(dialog, 'Restore and keep syncing');
    result.note = await noteSaying('Sync is on for this device.');
  )JS",
                      [&] { return cloud_language("mixed"); });
  EXPECT_EQ(keeps["hints"], nlohmann::json::array({"Unticked, Mixed Hebrew and English stays here and your other "
                                                   "devices change to it at their next sync."}))
      << keeps.dump();
  EXPECT_TRUE(input_language_is("second", api::InputLanguage::mixed));

  // The first machine changes with it, and says so.
  auto told = run_on("first", R"JS(
    result.banner = await banner('Spoken language on this PC is now');
    const section = document.querySelector('section[aria-label="Sync changed elsewhere"]');
    await click(section, '');
    await shown('the banner gone', () => !document.querySelector('section[aria-label="Sync changed elsewhere"]'));
    result.left = (await call('portable_status')).sync.notices;
  )JS");
  EXPECT_EQ(told["banner"],
            "Spoken language on this PC is now Mixed Hebrew and English: it was changed on another device.")
      << told.dump();
  EXPECT_EQ(told["left"], nlohmann::json::array()) << told.dump();
  EXPECT_TRUE(input_language_is("first", api::InputLanguage::mixed));

  // Both change it while they are not running; the second keeps its own in the conflict, told
  // beforehand, and confirmed afterwards...
  set_input_language("first", api::InputLanguage::he);
  set_input_language("second", api::InputLanguage::en);
  run_on("first", "", [&] { return cloud_language("he"); });
  auto resolved = run_on("second", R"JS(
    await openAccount();
    const row = await shown('the conflict', () => [...document.querySelectorAll('.setting-row')].find((r) =>
      r.textContent.startsWith('Spoken language was changed on two devices') && button(r, 'Keep this device')));
    result.detail = row.textContent;
    await click(row, 'Keep this device');
    result.note = await noteSaying('Kept this device');
  )JS",
                         [&] { return cloud_language("en"); });
  EXPECT_NE(resolved.value("detail", "")
                .find("Keeping this device’s also changes it on your other devices at their next sync."),
            std::string::npos)
      << resolved.dump();
  EXPECT_EQ(
      resolved["note"],
      "Kept this device’s value for Spoken language: English. Your other devices change to it at their next sync.")
      << resolved.dump();

  // ... and the first machine says what it changed to.
  auto again = run_on("first", "result.banner = await banner('Spoken language on this PC is now');",
                      [&] { return input_language_is("first", api::InputLanguage::en); });
  EXPECT_EQ(again["banner"], "Spoken language on this PC is now English: it was changed on another device.")
      << again.dump();
}

}  // namespace
}  // namespace quorin::e2e
