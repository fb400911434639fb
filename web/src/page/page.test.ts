import { beforeAll, describe, expect, it } from 'vitest';
import { capabilityIssue, defaultPageSettings, type PageSettings, type ProviderDescription } from '../service/client';
import { FakeService, FakeShell, install, ok, readCatalog } from '../test/fakes';
import { choiceValue } from './address';
import { chordConflict, chordProblem, chordText, displayKeys, keyName, textDirection, textModelShortName, type ChordState } from './labels';
import { retryDelayMs } from '../frame/root';
import { readSettings, saveSettings, serviceStatus, settingsAnswer, unavailableReason, type RootState } from './status';
import { jobErrors } from './ownerJobs';

beforeAll(readCatalog);

function root(changes: Partial<RootState> = {}, provider: Partial<ProviderDescription> = {}): RootState {
  return {
    settings: defaultPageSettings(),
    settingsOk: true,
    settingsRead: true,
    vocabularyOk: true,
    vocabularyRead: true,
    providersRead: true,
    connection: 'online',
    providers: [{ id: 'openai', name: 'OpenAI', models: ['gpt-transcribe'], configured: true, available: true, ...provider }],
    ...changes,
  };
}

function local(models: string[], available = true): RootState {
  const r = root({}, { id: 'local', name: 'Local', models, available });
  r.settings.transcription.selection = { provider: 'local', model: 'whisper-small' };
  return r;
}

describe('page root', () => {
  it.each([
    ['ready', root(), 'online', 'Ready', 'gpt-transcribe · OpenAI'],
    ['ready locally', local(['whisper-small']), 'online', 'Ready', 'whisper-small · on this PC'],
    [
      'usable, not ready',
      local(['whisper-small'], false),
      'warn',
      'Model not ready',
      'Velloran Dictate will try to transcribe. Your recording is kept if it cannot finish.',
    ],
    ['not usable', root({}, { configured: false }), 'warn', 'Model not ready', 'Recording still works, but nothing will be transcribed.'],
    [
      'offline',
      root({ connection: 'offline' }),
      'offline',
      'Offline',
      "Velloran Dictate can't reach its speech service. Recording still works and your audio is safe.",
    ],
    ['checking', root({ connection: 'checking' }), 'checking', 'Connecting…', "Starting Velloran Dictate's speech service."],
  ])('shows the service %s', (_, state, tone, title, detail) => {
    expect(serviceStatus(state, false, false)).toMatchObject({ tone, title, detail });
  });

  it('shows recording and working while busy', () => {
    expect(serviceStatus(root(), true, true)).toMatchObject({ tone: 'busy', title: 'Recording' });
    expect(serviceStatus(root(), true, false)).toMatchObject({ title: 'Working', detail: 'Turning your words into text' });
  });

  it.each([
    [
      'settings unavailable',
      root({ settingsOk: false }),
      'Transcription settings are unavailable. Reconnect the backend; recording and saved audio remain available.',
    ],
    ['a local model outside the list', local(['ivrit-turbo', 'whisper-base']), 'Select the configured local model: ivrit-turbo, whisper-base.'],
    [
      'a local model not ready',
      local(['whisper-small'], false),
      'The local model is not ready. Settings → Transcription shows the actual model and runtime state.',
    ],
    [
      'an unverified cloud provider',
      root({}, { available: false }),
      'Your cloud key is saved, and no dictation has used it yet: the first one shows whether it works.',
    ],
    ['no credentials', root({}, { configured: false }), 'No credentials or local model configured. Recording remains available.'],
    [
      'a saved key that no longer opens',
      root({ lockedKeys: ['openai'] }, { configured: false }),
      'The saved OpenAI key could not be unlocked. Enter it again in Settings → Speech engine. Recording remains available.',
    ],
    ['nothing usable', root(), null],
  ])('explains %s', (_, state, reason) => {
    expect(unavailableReason(state)).toBe(reason);
  });

  it('gives new dictations options only when everything they need is there', () => {
    expect(settingsAnswer(root()).options).toMatchObject({ selection: { provider: 'openai' } });
    for (const state of [root({ settingsOk: false }), root({ vocabularyOk: false }), root({ connection: 'offline' }), local(['other'])])
      expect(settingsAnswer(state).options).toBeNull();
    expect(settingsAnswer(root({ providersRead: false })).loading).toBe(true);
    const grokHebrew = root({}, { id: 'grok' });
    grokHebrew.settings.transcription.selection = { provider: 'grok', model: 'grok-voice-transcribe-2.0' };
    grokHebrew.settings.transcription.input_language = 'he';
    expect(capabilityIssue(grokHebrew.settings.transcription)).toBe(
      'The selected model does not support this input language. ivrit-turbo supports Hebrew only.',
    );
    expect(settingsAnswer(grokHebrew).options).toBeNull();
  });

  it('retries opening the owner after 1, 2, 4, 8, 16 and then every 30 seconds', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 10].map(retryDelayMs)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  });

  it('reads a choice from the address, falling back to its default', () => {
    expect(choiceValue('raw', ['result', 'raw'], 'result')).toBe('raw');
    expect(choiceValue('other', ['result', 'raw'], 'result')).toBe('result');
    expect(choiceValue(null, ['result', 'raw'], 'result')).toBe('result');
  });
});

const chord = (changes: Partial<ChordState>): ChordState => ({ ctrl: false, alt: false, shift: false, meta: false, key: null, ...changes });

describe('shortcut text and labels', () => {
  it.each([
    [chord({ ctrl: true, shift: true, key: 'F9' }), 'Ctrl+Shift+F9', ['Ctrl', 'Shift', 'F9']],
    [chord({ shift: true, meta: true, key: 'K' }), 'Win+Shift+K', ['Shift', 'Super', 'K']],
    [chord({ meta: true, ctrl: true }), 'Win+Ctrl', ['Ctrl', 'Super']],
    [chord({ ctrl: true, alt: true }), null, ['Ctrl', 'Alt']],
    [chord({ key: 'A' }), null, ['A']],
  ])('%o reads %s', (state, text, keys) => {
    expect(chordText(state)).toBe(text);
    expect(displayKeys(state)).toEqual(keys);
  });

  it('names keys by their physical code', () => {
    expect(['Numpad5', 'Digit5', 'KeyQ', 'F24', 'Space', 'Tab'].map(keyName)).toEqual(['5', '5', 'Q', 'F24', 'Space', null]);
  });

  it.each([
    [chord({ ctrl: true, key: 'F12' }), 'F12 is reserved for debuggers. Choose another key.'],
    [chord({ key: 'A' }), 'Add at least one of Ctrl, Alt, Shift or Super.'],
    [chord({ ctrl: true, key: 'Tab' }), 'Use a letter, digit, function key (except F12), Space, Escape or Backspace.'],
    [chord({ ctrl: true, key: 'A' }), null],
    [chord({ ctrl: true, alt: true, key: 'F7' }), "Ctrl+Alt with F1 to F12 switches the desktop's consoles. Choose another combination."],
    [chord({ ctrl: true, alt: true, meta: true, key: 'F1' }), "Ctrl+Alt with F1 to F12 switches the desktop's consoles. Choose another combination."],
    [chord({ ctrl: true, alt: true, shift: true, key: 'F7' }), null],
    [chord({ ctrl: true, alt: true, key: 'F13' }), null],
  ])('validates %o', (state, problem) => {
    expect(chordProblem(state)).toBe(problem);
  });

  it('finds conflicts whatever the order, case or spelling', () => {
    expect(chordConflict('ctrl + shift + a', 'Shift+Ctrl+A', 'start dictation')).toBe(
      'Shift+Ctrl+A is already used to start dictation. Choose a different key, or change that shortcut first.',
    );
    expect(chordConflict('Cmd+⌥+K', 'Win+Alt+K', 'x')).not.toBeNull();
    expect(chordConflict('', 'Ctrl+A', 'x')).toBeNull();
  });

  it('shortens text model names', () => {
    expect(['gpt-4o-mini', 'openai/gpt-5.1-chat', 'gemini-2-5-flash', 'x-ai/grok-4'].map(textModelShortName)).toEqual([
      'GPT-4o mini',
      'GPT-5.1 chat',
      'Gemini 2.5 Flash',
      'Grok 4',
    ]);
  });
});

// A recording's language tag is what was asked for: sync can set English over Hebrew speech.
describe('the direction of a text comes from the text, whatever its recording is tagged', () => {
  it.each([
    ['he', 'שלום, אני מכתיב את ההודעה הזאת בעברית.', 'rtl'],
    ['en', 'הפגישה ב-Zoom מחר ב-10:30', 'rtl'],
    ['en', 'צריך לקנות חלב, ביצים ולחם טרי בדרך הביתה.', 'rtl'],
    ['he', 'Velloran Dictate שומר את ההקלטה שלי גם כשהמודל נכשל.', 'rtl'],
    ['mixed', 'הפגישה עם ה-team נדחתה ל-Thursday בעשר.', 'rtl'],
    ['mixed', 'Send the סיכום פגישה to the team before four o’clock.', 'ltr'],
    ['mixed', 'Velloran Dictate keeps my audio גם אם המודל נכשל.', 'ltr'],
    ['he', 'The quarterly report is ready for review.', 'ltr'],
    ['en', '“שלום” 12:30', 'rtl'],
    ['mixed', 'Zoom זום', 'ltr'],
    ['mixed', 'זום Zoom', 'rtl'],
    ['en', 'مرحبا بالعالم', 'rtl'],
    ['he', '10:30 – 11:45', 'ltr'],
    ['he', '', 'ltr'],
  ])('tagged %s: %s reads %s', (_tag, text, direction) => {
    expect(textDirection(text)).toBe(direction);
  });
});

describe('keeping settings in step', () => {
  it('after a refused save shows the kept settings, withdraws the options and restores them with the next good read', async () => {
    const service = new FakeService();
    install(new FakeShell(), service);
    let state = root();
    const update = (change: (r: RootState) => Partial<RootState>) => (state = { ...state, ...change(state) });
    const saves = { current: 0 };
    const report = (settings: PageSettings) => ok({ models: [], cloud: [], runtime: { worker: { state: 'ready' } }, settings });
    const hebrew = structuredClone(state.settings);
    hebrew.transcription.input_language = 'he';
    hebrew.transcription.vocabulary.hints = ['from the settings document'];
    state.settings.transcription.vocabulary.hints = ['from the dictionary'];

    // A refused save says why and shows again what the service kept.
    const refusal = { api_version: '1', error: { code: 'unsupported_capability', message: 'Unsupported.', retryable: false } };
    service.route('PUT', '/api/v1/settings', () => ({ status: 400, body: refusal }));
    await expect(saveSettings(update, saves, hebrew)).rejects.toThrow('This model does not support the selected speech language.');
    expect(state.settings.transcription.input_language).toBe('en');
    expect(settingsAnswer(state).options).toBeNull();

    service.route('GET', '/api/v1/setup', () => report(hebrew));
    await readSettings(update, saves);
    expect(settingsAnswer(state).options).toMatchObject({ input_language: 'he', vocabulary: { hints: ['from the dictionary'] } });

    // The report names the providers whose saved key no longer opens.
    const cloud = [
      { provider: 'openai', models: [], credential: 'unreadable' },
      { provider: 'gemini', models: [], credential: 'protected_store' },
    ];
    service.route('GET', '/api/v1/setup', () => ok({ models: [], cloud, runtime: { worker: { state: 'ready' } }, settings: hebrew }));
    await readSettings(update, saves);
    expect(state.lockedKeys).toEqual(['openai']);
  });

  it('drops a read that a save overtook', async () => {
    const service = new FakeService();
    install(new FakeShell(), service);
    let state = root();
    const update = (change: (r: RootState) => Partial<RootState>) => (state = { ...state, ...change(state) });
    const saves = { current: 0 };
    let answer!: () => void;
    const stale = defaultPageSettings();
    service.route(
      'GET',
      '/api/v1/setup',
      () => new Promise((resolve) => (answer = () => resolve(ok({ models: [], cloud: [], runtime: { worker: { state: 'ready' } }, settings: stale })))),
    );
    service.route('PUT', '/api/v1/settings', (init) => ok(JSON.parse(init.body as string).data));
    const reading = readSettings(update, saves);
    const hebrew = structuredClone(state.settings);
    hebrew.transcription.input_language = 'he';
    await saveSettings(update, saves, hebrew);
    answer();
    await reading;
    expect(state.settings.transcription.input_language).toBe('he');
    expect(state.settingsRead).toBe(true);
  });
});

describe('a failed dictation in the history', () => {
  const failed = (error_code: string) =>
    jobErrors(new Map(), {
      version: 1,
      kind: 'snapshot',
      epoch: 'e',
      revision: 1,
      session_id: 'r',
      job_id: null,
      state: 'error',
      audio_saved: false,
      error_code,
    }).get('r');
  it.each([
    ['audio_missing', 'no audio was recorded'],
    ['authentication_failed', 'the provider did not accept your key'],
    ['toString', 'something went wrong'],
  ])('names %s in words: %s', (code, words) => {
    expect(failed(code)).toBe(`Session failed (${words}). Saved audio and previous text remain available; retry when ready.`);
  });
});
