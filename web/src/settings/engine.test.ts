import { beforeAll, describe, expect, it } from 'vitest';
import { formatBytes } from '../ui/format';
import {
  autoCheckTargets,
  downloadLabel,
  keyState,
  keyUsers,
  listModels,
  selectionIssue,
  transferShown,
  weightsProblem,
  weightsStatusText,
  workerProblems,
  workerStatusText,
  type CloudEntry,
  type Runtime,
  type ModelFilters,
  type ReportModel,
} from './engine';
import { readCatalog } from '../test/fakes';

beforeAll(readCatalog);

const model = (
  id: string,
  bytes: number,
  precision: string | null,
  languages: string[],
  state: ReportModel['weights']['state'] = 'not_installed',
): ReportModel => ({
  id,
  display_name: `Whisper ${id.split('-')[1]}`,
  bytes,
  input_languages: languages,
  metadata: precision === null ? undefined : { family: id.split('-')[1], precision },
  weights: { state },
});

const models = [
  model('whisper-base-q5', 60e6, 'q5_1', ['en', 'he']),
  model('whisper-base', 148e6, null, ['en', 'he'], 'installed'),
  model('whisper-small-q8', 264e6, 'q8_0', ['en', 'he'], 'downloading'),
  model('whisper-tiny.en', 78e6, 'f16', ['en']),
];
const all: ModelFilters = { search: '', precision: 'any', languageOnly: false, language: 'he' };

describe('local model list', () => {
  it.each([
    [
      'everything, larger first and the recommended one on top',
      all,
      'whisper-base-q5',
      ['whisper-small-q8', 'whisper-base'],
      ['whisper-base-q5', 'whisper-tiny.en'],
    ],
    ['only the speech language', { ...all, languageOnly: true }, undefined, ['whisper-small-q8', 'whisper-base'], ['whisper-base-q5']],
    ['a precision prefix', { ...all, precision: 'q8' as const }, undefined, ['whisper-small-q8'], []],
    ['absent metadata reads as full precision', { ...all, precision: 'f16' as const }, undefined, ['whisper-base'], ['whisper-tiny.en']],
    ['every search word, in any field', { ...all, search: '  BASE  q5 ' }, undefined, [], ['whisper-base-q5']],
    ['the size as shown', { ...all, search: formatBytes(264e6) }, undefined, ['whisper-small-q8'], []],
    ['nothing left', { ...all, search: 'large' }, undefined, [], []],
  ])('%s', (_, filters, recommended, installed, available) => {
    const list = listModels(models, filters, recommended, formatBytes);
    expect(list.installed.map((m) => m.id)).toEqual(installed);
    expect(list.available.map((m) => m.id)).toEqual(available);
  });
});

describe('automatic key checks', () => {
  const entry = (provider: string, credential: string, more: Partial<CloudEntry> = {}): CloudEntry => ({ provider, models: ['m'], credential, ...more });
  it.each([
    ['a stored key never tested', [entry('openai', 'protected_store')], [], ['openai']],
    ['a key from the environment', [entry('grok', 'environment')], [], ['grok']],
    ['no key or an unreadable one', [entry('openai', 'absent'), entry('gemini', 'unreadable')], [], []],
    ['a key with a check result', [entry('openai', 'protected_store', { check: { outcome: 'rejected', checked_at_ms: 1 } })], [], []],
    ['a key a transcript already used', [entry('openai', 'protected_store', { verified: true })], [], []],
    ['a provider this view already asked about', [entry('openai', 'protected_store'), entry('gemini', 'protected_store')], ['openai'], ['gemini']],
  ])('%s', (_, entries, asked, expected) => {
    expect(autoCheckTargets(entries, new Set(asked))).toEqual(expected);
  });
});

describe('whether the settings can serve their language', () => {
  const settings = (provider: string, model: string, language: string) => ({
    selection: { provider, model },
    input_language: language,
    output_language: { mode: 'preserve' },
    vocabulary: { hints: [], corrections: [], snippets: [] },
    cleanup: { mode: 'off' },
  });
  const unsupported = 'The selected model does not support this input language. ivrit-turbo supports Hebrew only.';
  it.each([
    ['an English-only local model asked for Hebrew', settings('local', 'whisper-tiny.en', 'he'), unsupported],
    ['the same model in English', settings('local', 'whisper-tiny.en', 'en'), null],
    ['a local model the report does not list', settings('local', 'ivrit-turbo', 'he'), null],
    ['a cloud model that hears only English', settings('grok', 'grok-voice-transcribe-2.0', 'he'), unsupported],
    ['a cloud model with no capability row', settings('openai', 'unknown-model', 'en'), 'The selected model has no registered language capabilities.'],
  ])('%s', (_, t, issue) => {
    expect(selectionIssue(t, models)).toBe(issue);
  });
});

describe('who uses a key', () => {
  const t = (provider: string, cleanup: object) => ({
    selection: { provider, model: 'm' },
    input_language: 'en',
    output_language: { mode: 'preserve' },
    vocabulary: { hints: [], corrections: [], snippets: [] },
    cleanup: cleanup as { mode: string },
  });
  const modes = {
    active: 'a',
    profiles: [
      { id: 'a', name: 'Email', kind: 'super' as const, text_model: { provider: 'gemini', model: 'x' } },
      { id: 'b', name: 'Notes', kind: 'regular' as const, text_model: { provider: 'openai', model: 'y' }, fallback_model: { provider: 'gemini', model: 'z' } },
      { id: 'c', name: 'Plain', kind: 'regular' as const, text_model: null },
    ],
  };
  const gemini: CloudEntry = { provider: 'gemini', models: [], credential: 'absent' };
  it.each([
    [
      'engine, cleanup, then modes by text or fallback model',
      t('gemini', { mode: 'enabled', selection: { provider: 'gemini', model: 'c' } }),
      modes,
      ['the speech engine', 'transcript cleanup', 'Email', 'Notes'],
    ],
    ['cleanup that is off counts for nothing', t('local', { mode: 'off', selection: { provider: 'gemini', model: 'c' } }), modes, ['Email', 'Notes']],
    ['modes not read yet', t('local', { mode: 'off' }), null, []],
  ])('%s', (_, settings, m, users) => {
    expect(keyUsers('gemini', gemini, settings, m)).toEqual(users);
  });
});

describe("the engine settings' status texts", () => {
  const name = (id: string) => (id === 'whisper-base' ? 'Whisper base' : id);
  const runtime = (worker: Runtime['worker'], more: Partial<Runtime> = {}): Runtime => ({ worker, ...more });
  it.each([
    [runtime({ state: 'idle' }), 'No local model is loaded.', []],
    [
      runtime({ state: 'idle' }, { external_server: true }),
      'An explicitly configured external whisper.cpp server is in use; Velloran Dictate does not manage it.',
      [],
    ],
    [
      runtime({ state: 'ready', model: 'whisper-base', device: 'CPU', backend: 'cpu', restarts: 1 }),
      'Whisper base is loaded on CPU (cpu). Recovered after 1 restart.',
      [],
    ],
    [
      runtime({ state: 'failed', model: 'whisper-base', error: 'worker_exited', restarts: 2 }),
      'Whisper base failed to load.',
      ['The inference worker stopped unexpectedly. Velloran Dictate restarts it automatically up to three times. (2 automatic restarts)'],
    ],
    [runtime({ state: 'missing_runtime', detail: 'odd_code' }), 'Local inference runtime unavailable.', ['Runtime problem: odd_code.']],
    [
      runtime({ state: 'ready', model: 'whisper-base', device: 'CPU', backend: 'cpu' }, { execution: { fallback_reason: 'vulkan_runtime_missing' } }),
      'Whisper base is loaded on CPU (cpu).',
      ['Automatic selected CPU for the same model: Vulkan runtime is missing.'],
    ],
  ])('%o', (r, status, problems) => {
    expect(workerStatusText(r, name)).toBe(status);
    expect(workerProblems(r)).toEqual(problems);
  });

  it.each([
    [{ state: 'not_installed', resumable_bytes: 0 }, 'Not installed'],
    [{ state: 'not_installed', resumable_bytes: 2_000_000 }, `Not installed · ${formatBytes(2_000_000)} of a previous download kept`],
    [{ state: 'downloading', downloaded_bytes: 1_000_000, total_bytes: 4_000_000 }, `Downloading ${formatBytes(1_000_000)} of ${formatBytes(4_000_000)}`],
    [{ state: 'downloading', downloaded_bytes: 1000 }, `Downloading ${formatBytes(1000)} of ${formatBytes(148e6)}`],
    [{ state: 'failed', error: 'xyz' }, 'Not installed · last attempt failed'],
  ] as const)('weights %o read %s', (weights, text) => {
    expect(weightsStatusText({ ...model('whisper-base', 148e6, null, ['en']), weights: { ...weights } })).toBe(text);
  });

  // The service shows an import as a download of the model; the row that runs it says what it is.
  it.each([
    [false, `Downloading ${formatBytes(1_000_000)} of ${formatBytes(4_000_000)}`, 'Cancel download'],
    [true, `Importing ${formatBytes(1_000_000)} of ${formatBytes(4_000_000)}`, 'Cancel import'],
  ])('a transfer that is an import (%s) reads and cancels as one', (importing, status, cancel) => {
    const w = { state: 'downloading', downloaded_bytes: 1_000_000, total_bytes: 4_000_000 } as const;
    expect(transferShown(w, 4_000_000, importing)).toEqual({ status, progress: 25, cancel });
    expect(weightsStatusText({ ...model('whisper-base', 4_000_000, null, ['en']), weights: w }, importing)).toBe(status);
  });

  it.each([
    [{ state: 'not_installed' }, `Download ${formatBytes(148e6)}`],
    [{ state: 'not_installed', resumable_bytes: 2_000_000 }, `Resume download (${formatBytes(2_000_000)} kept)`],
    // A failed download that kept its bytes resumes, as its message says.
    [{ state: 'failed', error: 'download_interrupted', resumable_bytes: 2_000_000 }, `Resume download (${formatBytes(2_000_000)} kept)`],
    [{ state: 'failed', error: 'checksum_mismatch' }, `Download ${formatBytes(148e6)}`],
  ] as const)('the download button for weights %o reads %s', (weights, label) => {
    expect(downloadLabel({ ...model('whisper-base', 148e6, null, ['en']), weights: { ...weights } })).toBe(label);
  });

  it('names an unknown weights code in its fallback sentence', () => expect(weightsProblem('xyz')).toBe('Weights problem: xyz.'));
});

describe('the key states', () => {
  const entry = (over: Partial<CloudEntry>): CloudEntry => ({ provider: 'openai', models: ['gpt-transcribe'], credential: 'protected_store', ...over });
  it.each([
    [{ verified: true }, 'Verified', 'Key stored in protected storage for this user. Working: a transcript has already succeeded with it.'],
    // Accepted by a check: the service cannot know of transcripts made before its last start.
    [
      { check: { outcome: 'accepted' as const, checked_at_ms: 0 } },
      'Connected',
      `Key stored in protected storage for this user. OpenAI accepted it at ${new Date(0).toLocaleString()}. No transcript has used it since Velloran Dictate started.`,
    ],
    [{ credential: 'absent' }, 'No key', 'No key stored.'],
  ])('%o reads %s', (over, label, text) => expect(keyState(entry(over), false)).toMatchObject({ label, text }));
});
