import { describe, expect, test } from 'vitest';
import type { ModeSettings } from '../replies';
import type { TextModelChoice } from '../service/modeProviders';
import {
  duplicateProfile,
  fallbackWaitFromSeconds,
  importInvalid,
  importNotExport,
  importProfiles,
  importTooLarge,
  isDirty,
  maxImportBytes,
  modelOptions,
  normaliseModeSettings,
  parseSelectionValue,
  patchProfile,
  polishWaitFromSeconds,
  profileReady,
  fallbackReady,
  type EditableSettings,
} from './editor';

const bare = (): ModeSettings => ({
  revision: 3,
  active: 'regular',
  profiles: [
    {
      id: 'regular',
      name: 'Regular',
      kind: 'regular',
      revision: 1,
      text_model: null,
      shortcut: null,
      instructions: '',
      context: { selected_text: false, application: false, clipboard: false },
    },
    {
      id: 'super',
      name: 'Super',
      kind: 'super',
      revision: 2,
      text_model: { provider: 'openai', model: 'gpt-5-mini' },
      shortcut: 'Ctrl+Alt+S',
      instructions: 'Polish.',
      context: { selected_text: true, application: false, clipboard: false },
    },
  ],
});

const exported = (profiles: unknown[]) => JSON.stringify({ api_version: '1', data: { revision: 1, active: 'x', profiles } });
const good = {
  name: 'Mail',
  kind: 'super',
  instructions: 'Write mail.',
  text_model: { provider: 'openrouter', model: 'acme/writer' },
  context: { selected_text: false, application: true, clipboard: false },
  shortcut: 'Ctrl+M',
  process_while_speaking: true,
  id: 'old',
};

describe('normalising and dirty tracking', () => {
  test('missing formatting and switches take their defaults, and the loaded copy is clean', () => {
    const draft = normaliseModeSettings(bare());
    const saved = normaliseModeSettings(bare());
    expect(draft.profiles[1]).toMatchObject({
      formatting: { rewrite: 'polished', layout: 'automatic', lists: true, remove_fillers: true, self_corrections: true, spoken_punctuation: true },
      process_while_speaking: false,
      fast_processing: true,
    });
    expect(isDirty(draft, saved)).toBe(false);
    expect(isDirty(null, saved)).toBe(false);
  });

  test('own formatting members win over the defaults', () => {
    const settings = bare();
    settings.profiles[1].formatting = { layout: 'single_line' };
    settings.profiles[1].fast_processing = false;
    const draft = normaliseModeSettings(settings);
    expect(draft.profiles[1].formatting).toMatchObject({ layout: 'single_line', rewrite: 'polished' });
    expect(draft.profiles[1].fast_processing).toBe(false);
  });

  test('changing only the default recording mode, or a profile, makes the draft dirty', () => {
    const saved = normaliseModeSettings(bare());
    expect(isDirty({ ...saved, active: 'super' }, saved)).toBe(true);
    expect(isDirty(patchProfile(saved, 'super', { name: 'Polish' }), saved)).toBe(true);
    expect(isDirty(patchProfile(saved, 'super', {}), saved)).toBe(false);
  });
});

describe('readiness', () => {
  const choices: TextModelChoice[] = [
    { selection: { provider: 'openai', model: 'gpt-5-mini' }, configured: true, execution_location: 'cloud' },
    { selection: { provider: 'gemini', model: 'gemini-3-flash' }, configured: false, execution_location: 'cloud' },
    { selection: { provider: 'local', model: 'qwen-small' }, configured: true, execution_location: 'local' },
  ];
  const profile = (text_model: unknown, kind = 'super', fallback_model: unknown = null) =>
    normaliseModeSettings({ active: 'p', profiles: [{ id: 'p', name: 'P', kind, text_model, fallback_model } as never] }).profiles[0];

  test.each([
    ['a regular profile without a model', profile(null, 'regular'), true],
    ['a configured cloud model', profile({ provider: 'openai', model: 'gpt-5-mini' }), true],
    ['a model whose key is missing', profile({ provider: 'gemini', model: 'gemini-3-flash' }), false],
    ['a model no longer offered', profile({ provider: 'openai', model: 'gone' }), false],
    ['no model at all', profile(null), false],
    ['an installed local model', profile({ provider: 'local', model: 'qwen-small' }, 'command'), true],
  ])('%s: ready %s', (_, p, ready) => expect(profileReady(p, choices)).toBe(ready));

  test('a fallback is ready only when its choice is configured', () => {
    expect(fallbackReady(profile(null, 'super', { provider: 'openai', model: 'gpt-5-mini' }), choices)).toBe(true);
    expect(fallbackReady(profile(null, 'super', { provider: 'gemini', model: 'gemini-3-flash' }), choices)).toBe(false);
    expect(fallbackReady(profile(null), choices)).toBe(false);
  });

  test('the selector keeps an unavailable selection visible and offers only cloud models as fallback', () => {
    const options = modelOptions(choices, { provider: 'openai', model: 'gone' }, false);
    expect(options.map((o) => o.text)).toEqual([
      'Choose a text model',
      'gpt-5-mini · cloud',
      'gemini-3-flash · cloud · key needed',
      'qwen-small · local',
      'gone · not available on this device',
    ]);
    expect(modelOptions(choices, null, true).map((o) => o.value)).toEqual(['', 'openai/gpt-5-mini', 'gemini/gemini-3-flash']);
    expect(parseSelectionValue('openrouter/publisher/model')).toEqual({ provider: 'openrouter', model: 'publisher/model' });
    expect(parseSelectionValue('')).toBeNull();
  });
});

test.each([
  ['0.1', fallbackWaitFromSeconds, 250],
  ['20', fallbackWaitFromSeconds, 15_000],
  ['1.0005', fallbackWaitFromSeconds, 1001],
  ['abc', fallbackWaitFromSeconds, null],
  ['', fallbackWaitFromSeconds, null],
  ['45', polishWaitFromSeconds, 30_000],
  ['0.5', polishWaitFromSeconds, 1000],
  ['2.25', polishWaitFromSeconds, 2250],
])('a wait of %s s is stored as %s', (entry, convert, ms) => expect(convert(entry)).toBe(ms));

test('duplicating gives a fresh copy without a shortcut, up to 100 profiles', () => {
  let draft: EditableSettings = normaliseModeSettings(bare());
  draft = { ...draft, profiles: [...draft.profiles, ...Array.from({ length: 97 }, (_, i) => ({ ...draft.profiles[0], id: `p${i}` }))] };
  const full = duplicateProfile(draft, 'super', 'copy-id')!;
  expect(full.profiles).toHaveLength(100);
  expect(full.profiles[99]).toMatchObject({ id: 'copy-id', name: 'Super copy', revision: 1, shortcut: null, instructions: 'Polish.' });
  expect(duplicateProfile(full, 'super')).toBeNull();
});

describe('importing a modes file', () => {
  const draft = () => normaliseModeSettings(bare());
  let n = 0;
  const ids = () => `new-${++n}`;

  test('profiles arrive as new ones without shortcut or speaking drafts, and the rest is kept', () => {
    const text = exported([good]);
    const result = importProfiles(draft(), text, text.length, ids) as EditableSettings;
    expect(result.profiles).toHaveLength(3);
    expect(result.profiles[2]).toMatchObject({ id: 'new-1', revision: 1, shortcut: null, process_while_speaking: false, fast_processing: true, name: 'Mail' });
    expect(result.profiles[2].formatting.rewrite).toBe('polished');
    expect(result.active).toBe('regular');
  });

  test('a file at 256 KiB is read and one byte more is refused', () => {
    const text = exported([good]);
    const padded = text + ' '.repeat(maxImportBytes - text.length);
    expect(typeof importProfiles(draft(), padded, maxImportBytes, ids)).toBe('object');
    expect(importProfiles(draft(), `${padded} `, maxImportBytes + 1, ids)).toBe(importTooLarge);
  });

  test.each([
    ['not JSON', '{', /JSON/],
    ['another document', JSON.stringify({ api_version: '1', data: { words: [] } }), importNotExport],
    ['another version', JSON.stringify({ api_version: '2', data: { profiles: [] } }), importNotExport],
    ['a local fallback', exported([{ ...good, fallback_model: { provider: 'local', model: 'qwen' } }]), importInvalid],
    ['no text_model member', exported([{ ...good, text_model: undefined }]), importInvalid],
    [
      'a bad rewrite',
      exported([
        { ...good, formatting: { rewrite: 'loud', layout: 'automatic', lists: true, remove_fillers: true, self_corrections: true, spoken_punctuation: true } },
      ]),
      importInvalid,
    ],
    ['a context missing a member', exported([{ ...good, context: { selected_text: true, application: true } }]), importInvalid],
    ['one profile too many', exported(Array.from({ length: 99 }, () => good)), importInvalid],
  ])('%s is refused whole', (_, text, expected) => {
    const result = importProfiles(draft(), text, text.length, ids);
    if (expected instanceof RegExp) expect(result).toMatch(expected);
    else expect(result).toBe(expected);
  });

  test('a file that brings the total to exactly 100 is taken', () => {
    const text = exported(Array.from({ length: 98 }, () => good));
    expect((importProfiles(draft(), text, text.length, ids) as EditableSettings).profiles).toHaveLength(100);
  });
});
