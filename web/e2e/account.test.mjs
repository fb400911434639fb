// The settings' account section against the fake shell: every sign-in, enrolment, sync and
// import state drawn in Paper and Dark and judged for accessibility, and the import, set-up and
// history dialogs driven as a user does.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { seed } from './fixtures.mjs';
import { checkAccessibility, openPage, startPages } from './server.mjs';

const shots = path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', 'account');
mkdirSync(shots, { recursive: true });

let browser;
let server;
let page;

before(async () => {
  ({ server, browser } = await startPages());
});
after(async () => {
  await browser?.close();
  await server?.close();
});
afterEach(async () => {
  if (page) assert.deepEqual(await page.evaluate(() => window.__test.violations), []);
  await page?.close();
  page = undefined;
});

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const signedIn = {
  state: 'signed_in',
  availability: 'ready',
  generation: 1,
  reauthenticating: false,
  display: { name: 'Dana Levi', email: 'dana@example.com' },
};
const record = (n, kind, text, extra = {}) => ({
  id: id(n),
  category: 'transcripts',
  origin_device_id: id(90),
  content: {
    state: 'live',
    data: {
      kind,
      text,
      ...(kind === 'original'
        ? { recorded_at_ms: Date.UTC(2026, 11, 1, 9) }
        : { created_at_ms: Date.UTC(2026, 11, 2, 9), original_record_id: id(1), parent_record_id: id(1) }),
      ...extra,
    },
  },
});
const busySync = {
  joined: ['settings', 'dictionary'],
  paused: false,
  consent: { settings: true, dictionary: true },
  pending: 2,
  last_success_ms: Date.now() - 5 * 60000,
  last_error: 'offline',
  notices: [
    { kind: 'category_stopped', category: 'dictionary' },
    { kind: 'setting_changed', key: 'ui_language', value: 'en' },
  ],
  conflicts: [
    {
      id: id(30),
      category: 'settings',
      key: 'theme',
      local: { kind: 'setting', key: 'theme', value: 'light' },
      remote: { kind: 'setting', key: 'theme', value: 'dark' },
    },
    { id: id(31), category: 'dictionary', key: null, local: { kind: 'hint', enabled: true, text: 'Quorin' }, remote: null },
  ],
};
const busyPortable = {
  sync_available: true,
  last_import: { import_id: id(20), rollback_snapshot_id: id(21), local_revision: 4, current_revision: 4, categories: ['settings', 'dictionary'] },
  kept: [
    {
      key: 'transcription_model',
      value: { kind: 'setting', key: 'transcription_model', value: { provider: 'local', model: 'ivrit-turbo' } },
      reason: 'model_not_installed',
    },
  ],
  theme: null,
  record_set_aside: true,
  sync: busySync,
};
const preview = {
  import_id: id(40),
  settings: [
    { id: id(41), key: 'input_language', current: 'en', incoming: 'he', outcome: { outcome: 'applied' } },
    {
      id: id(42),
      key: 'cleanup',
      current: { mode: 'off' },
      incoming: { mode: 'enabled', selection: { provider: 'openai', model: 'gpt-5-mini' }, reasoning: 'low' },
      outcome: { outcome: 'preserved', reason: 'missing_key' },
    },
  ],
  dictionary: {
    added: [{ id: id(43), entry: { kind: 'hint', enabled: true, text: 'Velloran' } }],
    conflicts: [
      {
        id: id(44),
        local: { kind: 'correction', enabled: true, from: 'kworin', to: 'Quorin' },
        incoming: { kind: 'correction', enabled: true, from: 'kworin', to: 'Quorin Ltd' },
      },
    ],
    unchanged: 5,
    removed: [{ id: id(45), entry: { kind: 'snippet', enabled: true, phrase: 'sig', text: 'Dana' } }],
    overlapping: 1,
    reordered: true,
  },
  conflict_ids: [id(44)],
};
const applied = (outcomes = {}) => ({ state: 'applied', import_id: id(40), local_revision: 5, rollback_snapshot_id: id(46), outcomes, theme: null });

const dialog = () => page.getByRole('dialog', { name: 'Settings' });
const section = () => dialog().locator('[data-section=account]:not([hidden])');
const group = (name) =>
  section()
    .locator('.settings-group')
    .filter({ has: page.getByRole('heading', { name, exact: true }) });
const called = (name) => page.waitForFunction((n) => window.__test.named(n).length > 0, name);

async function open(config, theme) {
  page = await openPage(browser, server.url, seed(server, 1, config), { theme, query: '?settings=account' });
  await section().getByText('No account needed', { exact: true }).waitFor();
}

// The view as it stands, drawn and judged in this theme.
async function judged(name, theme, within = null) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: path.join(shots, `${name}-${theme}.png`), animations: 'disabled', fullPage: true });
  await checkAccessibility(page, `${name} in ${theme}`, within ? { within } : {});
}

const emitSnapshot = (sequence, snapshot) =>
  page.evaluate(([n, s]) => window.__test.emit('quorin-account', { type: 'auth_snapshot', sequence: n, snapshot: s }), [sequence, snapshot]);

for (const theme of ['paper', 'dark']) {
  test(`signed out, signing in, needing a new sign-in and without a sign-in configuration, in ${theme}`, async () => {
    await open({ account: { state: 'guest', availability: 'ready', generation: 1, reauthenticating: false } }, theme);
    await section().getByRole('button', { name: 'Sign in with Google' }).waitFor();
    // Signed out: history offers only this device's copies, and sync is not offered.
    await section().getByText('Transcript sync is off', { exact: true }).waitFor();
    assert.equal(await section().getByRole('button', { name: 'Set up history…' }).count(), 0);
    assert.equal(await group('Sync between devices').count(), 0);
    await group('Backup and restore').getByRole('button', { name: 'Export…' }).waitFor();
    await judged('guest', theme);

    await emitSnapshot(1, { ...signedIn, state: 'signing_in', reauthenticating: true, attemptId: id(1) });
    await section().getByText('Signing in again as Dana Levi', { exact: true }).waitFor();
    await judged('signing-in', theme);

    await emitSnapshot(2, { ...signedIn, state: 'reauth_required' });
    await section().getByText('Sign-in needed', { exact: true }).waitFor();
    await section().getByRole('button', { name: 'Sign in again' }).waitFor();
    await group('Switch or leave').waitFor();
    await judged('reauth-required', theme);

    await emitSnapshot(3, { state: 'guest', availability: 'not_configured', generation: 1, reauthenticating: false });
    assert.equal(await section().getByRole('button', { name: 'Sign in with Google' }).isDisabled(), true);
    await judged('not-configured', theme);
  });

  test(`signed in with history, sync, conflicts, an import to undo and an unfinished deletion, in ${theme}`, async () => {
    await open(
      {
        account: signedIn,
        transcript: { joined: true, pending: 2, copies: 3, last_success_ms: Date.UTC(2026, 11, 14, 9), error: 'busy', not_synced: 1, parked: 1, set_aside: 2 },
        transcriptPages: {
          local: { first: { records: [record(1, 'original', 'Hello from the other laptop.'), record(2, 'edited', 'שלום, an edited version.')], next: id(2) } },
        },
        portable: busyPortable,
        tasks: {
          configured: true,
          unfinished: [{ operationId: id(50), action: { kind: 'delete_cloud', categories: ['settings'], everywhere: false }, state: 'failed_retryable' }],
        },
      },
      theme,
    );
    const history = group('Transcript history');
    await history.getByText('Transcript sync is on', { exact: true }).waitFor();
    await history.getByText('1 text change was refused by your account and kept on this PC.', { exact: false }).waitFor();
    await history.getByText('2 unreadable history items were kept aside on this PC; the rest of the history is unchanged.', { exact: false }).waitFor();
    await history.getByRole('alert').filter({ hasText: 'The sync service is busy. It will try again automatically.' }).waitFor();
    await history.getByRole('button', { name: 'View local text copies' }).click();
    await history.getByText('Original attempt · text only — no audio', { exact: true }).waitFor();
    await history.getByText('Edited version · text only — no audio', { exact: true }).waitFor();
    await history.getByRole('button', { name: 'Load next page' }).waitFor();
    // A text copy has no audio: nothing offers to play or transcribe it.
    await history.getByRole('button', { name: 'Copy text' }).first().waitFor();
    for (const name of ['Play audio', 'Retry transcription']) assert.equal(await history.getByRole('button', { name }).count(), 0, name);

    const sync = group('Sync between devices');
    await sync.getByText('Syncing settings and dictionary', { exact: true }).waitFor();
    await sync.getByText('Theme was changed on two devices', { exact: true }).waitFor();
    await sync.getByText('In your account: deleted', { exact: false }).waitFor();
    await sync.getByText('Dictionary sync was turned off, or its cloud copy deleted, on another device.', { exact: false }).waitFor();
    // Another device's change is said in the main window too, naming the setting and its value.
    await page
      .locator('section[aria-label="Sync changed elsewhere"]')
      .getByText('Interface language on this PC is now English: it was changed on another device.', { exact: false })
      .waitFor();
    // Keeping this device's side is said to change the others before it is chosen, and confirmed after.
    const themeConflict = sync.locator('.setting-row').filter({ hasText: 'Theme was changed on two devices' });
    await themeConflict.getByText('Keeping this device’s also changes it on your other devices at their next sync.', { exact: false }).waitFor();
    const backup = group('Backup and restore');
    await backup.getByText('Undo the last import or restore', { exact: true }).waitFor();
    await backup.getByRole('button', { name: 'Undo', exact: true }).waitFor();
    await backup.getByText('Speech model: ivrit-turbo (Local). Download or import this model on this computer to use it.', { exact: false }).waitFor();
    await backup.getByText('Backup and sync started again', { exact: true }).waitFor();
    await group('Sessions and cloud data').getByText('Unfinished cloud deletion', { exact: true }).waitFor();
    await judged('signed-in', theme);
    await themeConflict.getByRole('button', { name: 'Keep this device’s' }).click();
    await sync.getByText('Kept this device’s value for Theme: Light. Your other devices change to it at their next sync.', { exact: true }).waitFor();

    // Paused, with the turn-off confirmation open.
    await page.evaluate((s) => window.__test.setAccount({ portable: s }), {
      ...busyPortable,
      sync: { ...busySync, paused: true, conflicts: [], notices: [], last_error: null },
    });
    await page.evaluate(() => window.__test.emit('quorin-sync', { kind: 'status' }));
    await sync.getByText('Syncing settings and dictionary — paused on this device', { exact: true }).waitFor();
    assert.equal(await sync.getByRole('button', { name: 'Sync now' }).isDisabled(), true);
    await sync.getByRole('button', { name: 'Turn off…' }).click();
    await sync.getByRole('button', { name: 'Turn off on all devices' }).click();
    await sync.getByText('Sync is off on all your devices.', { exact: true }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__test.named('sync_turn_off')), [{ category: 'settings' }, { category: 'dictionary' }]);

    // Sync off: set-up is offered.
    await page.evaluate((s) => window.__test.setAccount({ portable: s }), {
      ...busyPortable,
      last_import: { ...busyPortable.last_import, current_revision: 5 },
      sync: { ...busySync, joined: [], conflicts: [], notices: [] },
    });
    await page.evaluate(() => window.__test.emit('quorin-sync', { kind: 'status' }));
    await sync.getByRole('button', { name: 'Set up sync…' }).waitFor();
    assert.equal(await backup.getByRole('button', { name: 'Undo', exact: true }).isDisabled(), true);
    await backup.getByText('Settings or dictionary changed after the last import or restore', { exact: false }).waitFor();
    await judged('sync-off', theme);
  });

  test(`the import, sync set-up and history dialogs, in ${theme}`, async () => {
    await open(
      {
        account: signedIn,
        transcript: { joined: false, pending: 0, copies: 0, last_success_ms: null, error: null, not_synced: 0, parked: 0 },
        portable: { ...busyPortable, last_import: null, kept: [], sync: { ...busySync, joined: [], conflicts: [], notices: [], last_error: null } },
        importPreview: preview,
        importReceipt: applied({ [id(42)]: { outcome: 'preserved', reason: 'missing_key' } }),
        syncPreview: {
          preview: { ...preview, conflict_ids: [], dictionary: { ...preview.dictionary, conflicts: [], removed: [] } },
          cloud: { settings: 4, dictionary: 2 },
          uploads: { dictionary: 1 },
        },
        syncReceipt: applied(),
        localCopy: { items: 1, unsynced: 2 },
      },
      theme,
    );
    const backup = group('Backup and restore');
    await backup.getByRole('button', { name: 'Import…' }).click();
    const imp = page.getByRole('dialog', { name: 'Import settings and dictionary' });
    await imp.getByRole('checkbox', { name: 'Replace my dictionary instead of adding to it', exact: false }).check();
    await imp.getByRole('button', { name: 'Choose file…' }).click();
    await imp.getByText('Spoken language: English → Hebrew', { exact: false }).waitFor();
    await imp.getByText('Add this provider’s key on this computer to use it.', { exact: true }).waitFor();
    await imp.getByText('Remove: “sig” → Dana', { exact: true }).waitFor();
    const importButton = imp.getByRole('button', { name: 'Import', exact: true });
    assert.equal(await importButton.isDisabled(), true);
    await judged('import-preview', theme, '.dialog-backdrop');
    await imp.getByRole('radio', { name: 'Keep mine' }).check();
    // The cleanup change is left to the file; the spoken language is kept.
    await imp.getByRole('listitem').filter({ hasText: 'Spoken language' }).getByRole('checkbox').uncheck();
    await importButton.click();
    await backup.getByText('Imported. 1 setting was kept but not applied; see “Not applied on this device”. You can undo it below.', { exact: true }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__test.named('portable_import_preview')), [
      { categories: ['settings', 'dictionary'], mode: 'replace_selected' },
    ]);
    assert.deepEqual(await page.evaluate(() => window.__test.named('portable_import_apply')), [
      { importId: id(40), choices: { [id(44)]: 'local', [id(41)]: 'local' } },
    ]);

    // A second preview closed by Cancel is discarded.
    await backup.getByRole('button', { name: 'Import…' }).click();
    await imp.getByRole('button', { name: 'Choose file…' }).click();
    await imp.getByRole('button', { name: 'Cancel' }).click();
    await called('portable_import_discard');
    assert.deepEqual(await page.evaluate(() => window.__test.named('portable_import_discard')), [{ importId: id(40) }]);

    // Setting up sync compares with the account first.
    await group('Sync between devices').getByRole('button', { name: 'Set up sync…' }).click();
    const setup = page.getByRole('dialog', { name: 'Set up sync' });
    await setup.getByRole('button', { name: 'Compare' }).click();
    await setup
      .getByText('In your account: 4 settings and 2 dictionary entries. Keeping in sync would upload 0 settings and 1 entries that exist only here.', {
        exact: true,
      })
      .waitFor();
    await setup.getByText('Unticked, English stays here and your other devices change to it at their next sync.', { exact: true }).waitFor();
    await judged('sync-setup', theme, '.dialog-backdrop');
    await setup.getByRole('button', { name: 'Restore and keep syncing' }).click();
    await group('Sync between devices')
      .getByText('Sync is on for this device. You can undo the restore under “Backup and restore”.', { exact: true })
      .waitFor();
    assert.deepEqual(await page.evaluate(() => window.__test.named('portable_import_discard')), [{ importId: id(40) }]);

    // History set-up: the agreement is needed before it turns on.
    const history = group('Transcript history');
    await history.getByRole('button', { name: 'Set up history…' }).click();
    const hist = page.getByRole('dialog', { name: 'Set up transcript history' });
    const width = () => hist.evaluate((d) => d.getBoundingClientRect().width);
    await hist.getByRole('radio', { name: 'Include existing history shown in the preview' }).check();
    const first = await width();
    await hist.getByRole('button', { name: 'Preview history upload' }).click();
    await hist.getByText('3 existing text records will be enrolled.', { exact: false }).waitFor();
    assert.equal(await width(), first, 'the dialog keeps its width from one step to the next');
    const enable = hist.getByRole('button', { name: 'Enable transcript sync' });
    assert.equal(await enable.isDisabled(), true);
    await hist.getByRole('checkbox').check();
    await judged('history-setup', theme, '.dialog-backdrop');
    await enable.click();
    await history.getByText('Transcript sync is on', { exact: true }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__test.named('transcript_confirm')), [
      { id: '00000000-0000-4000-8000-0000000000a1', trust: 'firebase-service-readable-v1' },
    ]);

    // Signing out with a synced copy asks what happens to it.
    await group('Switch or leave').getByRole('button', { name: 'Sign out' }).click();
    const out = page.getByRole('dialog', { name: 'Sign out' });
    await out.getByText('This account has 1 synced item on this PC', { exact: true }).waitFor();
    await out.getByText('It is 1 transcript text from this account’s history. Settings and dictionary on this PC stay as they are.', { exact: true }).waitFor();
    await out.getByText('2 changes have not reached the cloud yet and stay on this PC whatever you choose.', { exact: true }).waitFor();
    await judged('sign-out', theme, '.dialog-backdrop');
    await out.getByRole('radio', { name: 'Remove them from this PC', exact: false }).check();
    await out.getByRole('button', { name: 'Sign out' }).click();
    await called('account_sign_out');
    assert.deepEqual(await page.evaluate(() => window.__test.named('account_sign_out')), [{ localCopy: 'remove' }]);
    await group('Google account')
      .getByText('Signed out. This account’s 1 transcript text was removed from this PC; nothing in the cloud changed.', { exact: true })
      .waitFor();

    // Deleting cloud data waits for a category.
    await group('Sessions and cloud data').getByRole('button', { name: 'Delete cloud data…' }).click();
    const del = page.getByRole('dialog', { name: 'Delete cloud data' });
    const confirm = del.getByRole('button', { name: 'Confirm with Google' });
    assert.equal(await confirm.isDisabled(), true);
    await del.getByRole('checkbox', { name: 'Transcript history' }).check();
    await del.getByRole('checkbox', { name: 'Settings' }).check();
    await del.getByRole('radio', { name: 'Delete everywhere', exact: false }).check();
    await judged('delete-cloud', theme, '.dialog-backdrop');
    await confirm.click();
    await page.evaluate(
      (o) =>
        window.__test.emit('quorin-account-task', {
          operationId: o,
          action: { kind: 'delete_cloud', categories: ['transcripts', 'settings'], everywhere: true },
          state: 'completed',
        }),
      id(51),
    );
    await group('Sessions and cloud data')
      .getByText('Cloud data deleted and sync turned off. Other devices remove their synced copies when they next connect.', { exact: true })
      .waitFor();
    const sensitive = await page.evaluate(() => window.__test.named('account_sensitive'));
    assert.deepEqual(
      sensitive.map((a) => a.action),
      [{ kind: 'delete_cloud', categories: ['transcripts', 'settings'], everywhere: true }],
    );
  });
}

test('failures are said in words: a file of a newer version, a refused preview and a history page', async () => {
  await open({
    account: signedIn,
    transcript: { joined: true, pending: 0, copies: 0, last_success_ms: null, error: null, not_synced: 0, parked: 0 },
    refusals: { portable_import_preview: 'unsupported_version', transcript_page: 'permission_denied' },
    exportWritten: false,
  });
  const backup = group('Backup and restore');
  // A closed save dialog says nothing.
  await backup.getByRole('button', { name: 'Export…' }).click();
  await called('portable_export');
  await backup.getByRole('button', { name: 'Export…' }).and(page.locator(':enabled')).waitFor();
  assert.equal(await backup.locator('.settings-note').count(), 0);
  await backup.getByRole('button', { name: 'Import…' }).click();
  const imp = page.getByRole('dialog', { name: 'Import settings and dictionary' });
  await imp.getByRole('button', { name: 'Choose file…' }).click();
  await imp
    .getByRole('alert')
    .filter({ hasText: 'That file was made by a newer version of Velloran Dictate. Update this app to import it. Nothing was changed.' })
    .waitFor();
  await imp.getByRole('button', { name: 'Cancel' }).click();
  await group('Transcript history').getByRole('button', { name: 'Restore a page from account' }).click();
  await section().getByRole('alert').filter({ hasText: 'Your account refused this change. Open sync setup again to see its current state.' }).waitFor();
});

test('a first sync that only uploads says nothing here changed', async () => {
  const empty = { ...preview, settings: [], conflict_ids: [], dictionary: { ...preview.dictionary, added: [], conflicts: [], removed: [], reordered: true } };
  await open(
    {
      account: signedIn,
      portable: { ...busyPortable, last_import: null, kept: [], sync: { ...busySync, joined: [], conflicts: [], notices: [], last_error: null } },
      syncPreview: { preview: empty, cloud: { settings: 9 }, uploads: { dictionary: 3 } },
      syncReceipt: applied(),
    },
    'paper',
  );
  await group('Sync between devices').getByRole('button', { name: 'Set up sync…' }).click();
  const setup = page.getByRole('dialog', { name: 'Set up sync' });
  await setup.getByRole('button', { name: 'Compare' }).click();
  await setup.getByText('Nothing on this PC would change.', { exact: true }).waitFor();
  await setup.getByRole('button', { name: 'Upload and keep syncing' }).click();
  await group('Sync between devices').getByText('Sync is on for this device. Nothing on this PC changed.', { exact: true }).waitFor();
});
