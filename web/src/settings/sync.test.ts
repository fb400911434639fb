import { describe, expect, it } from 'vitest';
import { importPreview, portableStatus, receipt } from '../replies';
import {
  choicesComplete,
  cloudNote,
  conflictTexts,
  dictionaryNote,
  entryText,
  fallbackText,
  isEmptyPreview,
  keepHereHint,
  keptLine,
  noticesText,
  receiptText,
  resolvedText,
  settingKeepHint,
  settingValueText,
  syncedAgo,
  syncingDetail,
  syncingTitle,
  syncMessage,
  themeStep,
  toggleCategory,
  undoDetail,
  syncConfirmLabel,
  unchangedText,
} from './sync';

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const preview = (over: object = {}, dictionary: object = {}) =>
  importPreview({
    import_id: id(1),
    settings: [],
    dictionary: { added: [], conflicts: [], unchanged: 0, removed: [], overlapping: 0, reordered: false, ...dictionary },
    conflict_ids: [],
    ...over,
  });
const sync = (over: object = {}) =>
  portableStatus({
    sync_available: true,
    last_import: null,
    kept: [],
    theme: null,
    sync: {
      joined: ['settings', 'dictionary'],
      paused: false,
      consent: null,
      pending: 0,
      last_success_ms: null,
      last_error: null,
      notices: [],
      conflicts: [],
      ...over,
    },
  }).sync!;

describe('sync and import messages', () => {
  it.each([
    ['busy', 'The sync service is busy. It will try again automatically.'],
    ['not_previewed', 'This preview is no longer current. Start again.'],
    [new Error('offline'), 'Your account could not be reached. Check your connection; everything on this computer keeps working.'],
    ['Choose settings, dictionary or both.', 'Choose settings, dictionary or both.'],
    ['x'.repeat(300), fallbackText],
    ['', fallbackText],
    [{ code: 'busy' }, fallbackText],
  ])('%j reads %j', (failure, text) => expect(syncMessage(failure)).toBe(text));
});

describe('value and entry texts', () => {
  const twoLines = 'Keep it short.\nUse bullet points.';
  const long = 'a'.repeat(100);
  it.each([
    ['ui_language', undefined, 'Not set'],
    ['ui_language', 'he', 'Hebrew'],
    ['input_language', 'mixed', 'Mixed Hebrew and English'],
    ['delivery', 'cleaned', 'Cleaned'],
    ['output_language', { mode: 'translate', language: 'he' }, 'Translate to Hebrew'],
    ['output_language', { mode: 'preserve' }, 'Keep the spoken language'],
    ['transcription_model', { provider: 'openai', model: 'gpt-4o-transcribe' }, 'gpt-4o-transcribe (OpenAI)'],
    ['cleanup', { mode: 'off' }, 'Off'],
    ['cleanup', { mode: 'enabled', selection: { provider: 'openai', model: 'gpt-5-mini' }, reasoning: 'low' }, 'gpt-5-mini (OpenAI), low reasoning'],
    ['cleanup', { mode: 'enabled', selection: { provider: 'openai', model: 'gpt-5-mini' }, reasoning: 'provider_default' }, 'gpt-5-mini (OpenAI)'],
    ['polish_instructions', { instructions: twoLines, formatting: {} }, 'Keep it short. (polished)'],
    ['polish_instructions', { instructions: long, formatting: { rewrite: 'concise' } }, `${'a'.repeat(80)}… (concise)`],
    // A kept setting arrives as its whole settings record.
    ['theme', { kind: 'setting', key: 'theme', value: 'dark' }, 'Dark'],
  ])('%s %j reads %j', (key, value, text) => expect(settingValueText(key, value)).toBe(text));

  it('reads entries, kept settings and conflicts', () => {
    expect(entryText({ kind: 'hint', enabled: true, text: 'Quorin' })).toBe('Quorin');
    expect(entryText({ kind: 'correction', enabled: true, from: 'kworin', to: 'Quorin' })).toBe('kworin → Quorin');
    expect(entryText({ kind: 'snippet', enabled: true, phrase: 'sig', text: 'Dana' })).toBe('“sig” → Dana');
    expect(
      keptLine({
        key: 'transcription_model',
        value: { kind: 'setting', key: 'transcription_model', value: { provider: 'local', model: 'ivrit-turbo' } },
        reason: 'model_not_installed',
      }),
    ).toBe('Speech model: ivrit-turbo (Local). Download or import this model on this computer to use it.');
    expect(conflictTexts({ id: id(2), key: 'theme', local: { kind: 'setting', key: 'theme', value: 'light' }, remote: null })).toEqual({
      title: 'Theme was changed on two devices',
      here: 'On this PC: Light',
      account: 'In your account: deleted',
    });
    expect(conflictTexts({ id: id(3), key: null, local: null, remote: { kind: 'hint', enabled: true, text: 'Dana' } }).account).toBe('In your account: Dana');
  });
});

describe('the sync status', () => {
  const now = Date.UTC(2026, 11, 15, 12);
  const conflict = (n: number) => ({ id: id(n), category: 'settings', key: 'theme', local: null, remote: null });
  it.each([
    [{}, 'Syncing settings and dictionary', 'Not synced yet. No changes waiting.'],
    [
      { paused: true, joined: ['dictionary'], pending: 1, last_success_ms: now - 30000 },
      'Syncing dictionary — paused on this device',
      'Last synced just now. 1 change waiting to upload.',
    ],
    [
      { pending: 3, last_success_ms: now - 59 * 60000, last_error: 'offline' },
      'Syncing settings and dictionary',
      'Last synced 59 min ago. 3 changes waiting to upload. Your account could not be reached. Check your connection; everything on this computer keeps working.',
    ],
    // A conflict waiting below is said, not hidden behind "No changes waiting".
    [{ conflicts: [conflict(4)] }, 'Syncing settings and dictionary', 'Not synced yet. No changes waiting to upload. 1 conflict waits for your choice below.'],
    [
      { pending: 1, conflicts: [conflict(4), conflict(5)] },
      'Syncing settings and dictionary',
      'Not synced yet. 1 change waiting to upload. 2 conflicts wait for your choice below.',
    ],
  ])('%j reads %j', (over, title, detail) => {
    expect(syncingTitle(sync(over))).toBe(title);
    expect(syncingDetail(sync(over), now)).toBe(detail);
  });

  it('says each notice, and times an hour old as a date', () => {
    expect(noticesText([{ kind: 'category_stopped', category: 'dictionary' }, { kind: 'account_reset' }])).toBe(
      'Dictionary sync was turned off, or its cloud copy deleted, on another device. Dictionary on this PC stayed as it was. Your Velloran Dictate account’s cloud data was reset or is being deleted. Nothing on this computer was removed.',
    );
    expect(syncedAgo(now - 61 * 60000, now)).toBe(new Date(now - 61 * 60000).toLocaleString());
    // Another device's change that reached this one names the setting and the value it took.
    expect(
      noticesText([
        { kind: 'setting_changed', key: 'ui_language', value: 'en' },
        { kind: 'setting_changed', key: 'input_language', value: 'mixed' },
        { kind: 'dictionary_changed' },
      ]),
    ).toBe(
      'Interface language on this PC is now English: it was changed on another device. Spoken language on this PC is now Mixed Hebrew and English: it was changed on another device. The dictionary on this PC now has the changes made on another device.',
    );
  });

  it('says what resolving a conflict did, and that keeping this device’s changes the others', () => {
    const setting = {
      id: id(30),
      key: 'input_language',
      local: { kind: 'setting', key: 'input_language', value: 'he' },
      remote: { state: 'live', data: { kind: 'setting', key: 'input_language', value: 'en' } },
    };
    const entry = { id: id(31), key: null, local: { kind: 'hint', enabled: true, text: 'Quorin' }, remote: null };
    expect(resolvedText(setting, 'local')).toBe('Kept this device’s value for Spoken language: Hebrew. Your other devices change to it at their next sync.');
    expect(resolvedText(setting, 'incoming')).toBe('Now using your account’s value for Spoken language: English.');
    expect(resolvedText(entry, 'local')).toBe('Kept this device’s dictionary entry: Quorin. Your other devices change to it at their next sync.');
    expect(resolvedText(entry, 'incoming')).toBe('Now using your account’s deletion of the dictionary entry.');
    expect(keepHereHint).toBe('Keeping this device’s also changes it on your other devices at their next sync.');
    expect(settingKeepHint('Hebrew')).toBe('Unticked, Hebrew stays here and your other devices change to it at their next sync.');
  });

  it('offers undo only while nothing changed after the import', () => {
    const last = {
      import_id: id(1),
      rollback_snapshot_id: id(2),
      local_revision: 4,
      current_revision: 4,
      categories: ['settings', 'dictionary'] as ('settings' | 'dictionary')[],
    };
    // Setting up sync makes an undo too, so the row names both.
    expect(undoDetail(last)).toBe('Puts back the settings and dictionary you had before the last import from a file or restore from your account.');
    expect(undoDetail({ ...last, current_revision: 5 })).toBe(
      'Settings or dictionary changed after the last import or restore, so undoing it would overwrite those changes.',
    );
  });
});

describe('import previews and receipts', () => {
  it('needs a choice for every conflict, and says when nothing would change', () => {
    const same = preview();
    expect(isEmptyPreview(same)).toBe(true);
    expect(choicesComplete(same, {})).toBe(true);
    const differs = preview(
      { conflict_ids: [id(5)] },
      { conflicts: [{ id: id(5), local: { kind: 'hint', text: 'a' }, incoming: { kind: 'hint', text: 'b' } }] },
    );
    expect(isEmptyPreview(differs)).toBe(false);
    expect(choicesComplete(differs, {})).toBe(false);
    expect(choicesComplete(differs, { [id(5)]: 'local' })).toBe(true);
  });

  it.each([
    ['a file', undefined, 'Nothing would change: everything already matches the file.'],
    ['an account that holds all of it', {}, 'Nothing would change: everything already matches your account.'],
    // An account lacking what this device would upload does not match it.
    ['an account lacking settings', { settings: 8 }, 'Nothing on this PC would change.'],
    ['an account lacking entries', { settings: 0, dictionary: 2 }, 'Nothing on this PC would change.'],
  ])('a preview that changes nothing here, from %s', (_, uploads, text) => expect(unchangedText(preview(), uploads)).toBe(text));

  // The first sync offers only what can work, named for what it does.
  it.each([
    ['a restore that keeps syncing', false, true, {}, 'Restore and keep syncing'],
    ['a one-off restore', false, false, {}, 'Restore once'],
    ['nothing to restore, entries to upload', true, true, { dictionary: 2 }, 'Upload and keep syncing'],
    ['nothing to restore or upload', true, true, {}, 'Keep syncing'],
    ['a one-off restore of nothing', true, false, { settings: 3 }, null],
  ])('the first sync confirms %s with %j', (_, empty, keep, uploads, label) => {
    const p = empty ? preview() : preview({}, { added: [{}] });
    expect(syncConfirmLabel(p, keep, uploads)).toBe(label);
  });

  it.each([
    [{ added: [{}, {}], unchanged: 3 }, '2 to add, 3 already here.'],
    [
      { added: [{}], unchanged: 0, removed: [{ id: id(1), entry: {} }], overlapping: 1, reordered: true },
      '1 to add, 0 already here, 1 to remove. 1 incoming entry has the same words as one you already have; both are kept. Entries are put in a fixed order so every device applies overlapping rules alike.',
    ],
    [{ overlapping: 2 }, '0 to add, 0 already here. 2 incoming entries have the same words as one you already have; both are kept.'],
  ])('the dictionary note of %j', (dictionary, text) => expect(dictionaryNote(preview({}, dictionary).dictionary)).toBe(text));

  it('counts what the account holds and what would be uploaded', () => {
    expect(cloudNote({}, {})).toBe('In your account: 0 settings and 0 dictionary entries.');
    expect(cloudNote({ settings: 4, dictionary: 2 }, { dictionary: 1 })).toBe(
      'In your account: 4 settings and 2 dictionary entries. Keeping in sync would upload 0 settings and 1 entries that exist only here.',
    );
  });

  it('counts settings kept but not applied in the result', () => {
    const r = receipt({
      state: 'applied',
      import_id: id(1),
      local_revision: 2,
      rollback_snapshot_id: id(2),
      outcomes: {
        theme: { outcome: 'applied' },
        cleanup: { outcome: 'preserved', reason: 'missing_key' },
        transcription_model: { outcome: 'partial', reason: 'unknown_model' },
      },
      theme: null,
    });
    if (r.state !== 'applied') throw new Error('applied');
    expect(receiptText('Imported.', r)).toBe('Imported. 2 settings were kept but not applied; see “Not applied on this device”. You can undo it below.');
    expect(receiptText('Imported.', { ...r, outcomes: {} })).toBe('Imported. You can undo it below.');
    expect(receiptText('Sync is on for this device.', { ...r, outcomes: {} }, true)).toBe(
      'Sync is on for this device. You can undo the restore under “Backup and restore”.',
    );
    // A first sync that only uploaded restored nothing, and leaves nothing to undo.
    expect(receiptText('Sync is on for this device.', { ...r, outcomes: {} }, true, false)).toBe('Sync is on for this device. Nothing on this PC changed.');
    expect(receiptText('Imported.', { ...r, outcomes: {} }, false, false)).toBe('Imported. Nothing on this PC changed.');
    expect(receipt({ state: 'not_applied', import_id: id(1), reason: 'stale_preview' })).toEqual({
      state: 'not_applied',
      import_id: id(1),
      reason: 'stale_preview',
    });
    expect(() => receipt({ state: 'done' })).toThrow();
  });

  it('keeps the categories in their fixed order', () => {
    expect(toggleCategory(['dictionary'], 'settings', true)).toEqual(['settings', 'dictionary']);
    expect(toggleCategory(['settings', 'dictionary'], 'settings', false)).toEqual(['dictionary']);
  });
});

describe('theme sync', () => {
  it.each([
    [null, { send: { id: 'paper', kind: 'light' } }],
    [{ id: 'light', kind: 'light' }, { send: { id: 'paper', kind: 'light' } }],
    [{ id: 'dark', kind: 'dark' }, { select: 'dark' }],
  ] as const)('a stored theme %j gives %j', (stored, step) => expect(themeStep({ id: 'paper', kind: 'light' }, stored)).toEqual(step));
});
