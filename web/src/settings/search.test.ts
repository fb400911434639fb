import { describe, expect, it } from 'vitest';
import { limitGroups, paletteItems, type PaletteInputs } from './paletteItems';
import { cutSnippet, editDistance, paletteEntries, rankSettings, searchWords, wordScore, type IndexEntry } from './search';
import { closeDecision, resolveSection } from './sections';

const titles = (query: string, entries: readonly IndexEntry[] = paletteEntries) => rankSettings(query, entries).map((r) => r.title);

describe('settings ranking', () => {
  it.each([
    // typed word, entry word, score
    ['theme', 'theme', 3],
    ['the', 'theme', 2.5],
    ['hem', 'theme', 2],
    ['he', 'theme', 0],
    ['shortcat', 'shortcut', 1.5],
    ['thmee', 'theme', 1.5], // a transposition counts once
    ['shortc', 'shortcuts', 2.5],
    ['micro', 'mikrophone', 1],
    ['sc', 'escape', 0], // too short for typos or inner matches
  ])('%s against %s scores %d', (w, x, score) => expect(wordScore(w, x)).toBe(score));

  it('counts a transposition as one edit', () => {
    expect(editDistance('ab', 'ba')).toBe(1);
    expect(editDistance('ca', 'abc')).toBe(3);
  });

  it.each([
    ['shortcut', ['Record and stop', 'Discard dictation', 'Record and stop dictation']],
    ['shortcat', ['Record and stop', 'Discard dictation', 'Record and stop dictation']],
  ])('%s finds the shortcut settings through their keywords', (query, expected) => expect(titles(query)).toEqual(expect.arrayContaining(expected)));

  it('needs every typed word, and gives short words no typo tolerance', () => {
    expect(titles('theme zzzz')).toEqual([]);
    expect(titles('sc')).toEqual(['Panel size']); // only through "scale", which starts with it
    expect(titles('   ')).toEqual([]);
  });

  it('ranks a title match above a text match, and keeps one entry per title', () => {
    const entries: IndexEntry[] = [
      { section: 'general', title: 'Animations', texts: ['Animations', 'Follows the theme you picked.'] },
      { section: 'appearance', title: 'Theme', texts: ['Theme'] },
      { section: 'appearance', title: 'Theme', texts: ['Theme', 'again'] },
    ];
    expect(titles('theme', entries)).toEqual(['Theme', 'Animations']);
  });

  it('shows a snippet only when a word is found outside the title and the section', () => {
    const long = `${'x'.repeat(80)} the model folder lives here ${'y'.repeat(80)}`;
    const entries: IndexEntry[] = [{ section: 'engine', title: 'Models folder', group: 'Storage', texts: ['Models folder', long] }];
    expect(rankSettings('models speech', entries)[0].snippet).toBeUndefined();
    const cut = rankSettings('lives', entries)[0].snippet!;
    expect(cut.startsWith('…') && cut.endsWith('…')).toBe(true);
    expect(cut.length).toBeLessThanOrEqual(112);
    expect(cut).toContain('lives');
    expect(cutSnippet('short text', ['text'])).toBe('short text');
  });

  it('folds accents and reads Hebrew', () => {
    expect(searchWords('Café')).toEqual(searchWords('cafe'));
    expect(searchWords('עברית interface')).toEqual(['עברית', 'interface']);
  });

  it.each([
    ['models', 'engine'],
    ['transcription', 'engine'],
    ['system', 'panel'],
    ['keys', 'keys'],
    ['nonsense', 'general'],
    ['toString', 'general'],
    ['constructor', 'general'],
    ['__proto__', 'general'],
    ['hasOwnProperty', 'general'],
    [null, 'general'],
  ])('the address value %s opens %s', (raw, section) => expect(resolveSection(raw)).toBe(section));
});

describe('closing the settings with an editor open', () => {
  it.each([
    [{ dirty: false, busy: false }, 'close'],
    [{ dirty: true, busy: false }, 'ask'],
    // Work in progress keeps the dialog open whether or not there are edits.
    [{ dirty: false, busy: true }, 'stay'],
    [{ dirty: true, busy: true }, 'stay'],
  ])('%o decides %s', (editor, decision) => expect(closeDecision(editor)).toBe(decision));
});

describe('palette items', () => {
  const inputs = (over: Partial<PaletteInputs> = {}): PaletteInputs => ({
    recording: false,
    shortcut: 'Ctrl+Shift+F9',
    start: () => {},
    stop: () => {},
    goTab: () => {},
    openSettings: () => {},
    replayGuide: () => {},
    dictations: [
      { id: 'a', text: 'Dictionaries of the world', language: 'en', created_at_ms: 0 },
      { id: 'b', text: 'Predict the weather', language: 'en', created_at_ms: 0 },
      { id: 'c', text: 'שלום dictation', language: 'mixed', created_at_ms: 0 },
    ],
    showDictation: () => {},
    ...over,
  });
  const labels = (query: string, over?: Partial<PaletteInputs>) => limitGroups(paletteItems(query, inputs(over))).map((i) => `${i.group}:${i.label}`);

  it('dict matches Go to Dictionary and each transcript with a word that has those letters', () => {
    const found = labels('dict');
    expect(found).toContain('Actions:Go to Dictionary');
    expect(found.filter((l) => l.startsWith('Dictations:'))).toEqual([
      'Dictations:Dictionaries of the world',
      'Dictations:Predict the weather',
      'Dictations:שלום dictation',
    ]);
  });

  it('offers Stop while recording and lists only actions for an empty query', () => {
    expect(labels('', { recording: true })).toEqual([
      'Actions:Stop dictation',
      'Actions:Go to Home',
      'Actions:Go to Statistics',
      'Actions:Go to Dictionary',
      'Actions:Open Settings',
    ]);
  });

  it('keeps at most 5 actions, 5 settings and 6 dictations', () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ id: `d${i}`, text: `audio note ${i}`, language: 'en', created_at_ms: 0 }));
    const groups = limitGroups(paletteItems('audio', inputs({ dictations: many }))).map((i) => i.group);
    expect(groups.filter((g) => g === 'Settings').length).toBe(5);
    expect(groups.filter((g) => g === 'Dictations').length).toBe(6);
  });

  it('opens a setting with the query as the dialog search', () => {
    const opened: unknown[] = [];
    const item = paletteItems('duck', inputs({ openSettings: (...a) => opened.push(a) })).find((i) => i.group === 'Settings')!;
    item.run();
    expect(opened).toEqual([['microphone', 'duck']]);
  });
});
