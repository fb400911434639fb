import { describe, expect, it } from 'vitest';
import type { VocabularyDocument } from '../vocabulary';
import { applyReviewedChanges, entryMatches, makeEntry, reviewChanges, validateDictionaryEntry, wordCapacity, type SubTab } from './entries';

const doc = (d: Partial<VocabularyDocument> = {}): VocabularyDocument => ({ hints: [], corrections: [], snippets: [], ...d });
const hints = (...texts: string[]) => texts.map((text) => ({ text, enabled: true }));

describe('validating an entry', () => {
  const existing = doc({
    hints: hints('New  York'),
    corrections: [{ from: 'teh', to: 'the', enabled: true }],
    snippets: [{ phrase: 'My Address', text: 'x', enabled: true }],
  });
  it.each<[SubTab, string, string, string | null]>([
    ['words', 'a'.repeat(256), '', null],
    ['words', 'a'.repeat(257), '', 'Too long — a word can be at most 256 bytes.'],
    ['words', 'ש'.repeat(128), '', null],
    ['words', 'ש'.repeat(129), '', 'Too long — a word can be at most 256 bytes.'],
    ['words', '   ', '', 'Type a word or phrase.'],
    ['words', 'a<b', '', 'Words can’t contain < or > or line breaks.'],
    ['words', 'new york', '', '“New  York” is already in your words.'],
    ['corrections', 'Teh', 'The', null],
    ['corrections', ' teh ', 'the', 'There is already a correction for “teh”.'],
    ['corrections', '', 'x', 'Type what you hear.'],
    ['corrections', 'x', ' ', 'Type what it should say.'],
    ['snippets', 'my   address', 'y', 'There is already a snippet for “My Address”.'],
    ['snippets', 'sign off', '', 'Type the text to insert.'],
    ['snippets', '', 'x', 'Type the phrase you will say.'],
  ])('%s %j / %j', (tab, first, second, problem) => {
    expect(validateDictionaryEntry(tab, existing, first, second)).toBe(problem);
  });

  it('trims every field but a snippet text', () => {
    expect(makeEntry('snippets', '  hi ', '  Kind regards\n')).toEqual({ phrase: 'hi', text: '  Kind regards\n', enabled: true });
    expect(makeEntry('corrections', ' a ', ' b ')).toEqual({ from: 'a', to: 'b', enabled: true });
  });

  it('searches the normalised fields', () => {
    expect(entryMatches('  NEW   york', 'I love new york')).toBe(true);
    expect(entryMatches('', 'x')).toBe(true);
    expect(entryMatches('boston', 'new york', 'NY')).toBe(false);
  });

  it('counts enabled words and their bytes', () => {
    expect(wordCapacity(doc({ hints: [...hints('ab', 'שלום'), { text: 'off', enabled: false }] }))).toEqual({ active: 2, bytes: 10 });
  });
});

describe('reviewing a conflict', () => {
  const id = (n: number) => `00000000-0000-4000-8000-00000000000${n}`;
  const base = doc({
    hints: [
      { id: id(1), text: 'Quorin', enabled: true },
      { id: id(2), text: 'Dana', enabled: true },
      { id: id(3), text: 'Tel Aviv', enabled: true },
    ],
  });

  it('lists only what the user changed; an entry changed on both sides needs a choice', () => {
    const draft = doc({
      hints: [{ id: id(1), text: 'Quorin', enabled: false }, { id: id(2), text: 'Dana Levi', enabled: true }, base.hints[2], { text: 'Yafo', enabled: true }],
    });
    const current = doc({
      hints: [
        { id: id(1), text: 'Quorin', enabled: true },
        { id: id(2), text: 'Dana L.', enabled: true },
        base.hints[2],
        { id: id(4), text: 'Haifa', enabled: true },
      ],
    });
    const items = reviewChanges(base, draft, current);
    expect(items.map((i) => [i.label, i.conflict])).toEqual([
      ['Quorin', false],
      ['Dana Levi', true],
      ['Yafo', false],
    ]);
    // Without a choice the conflicting entry keeps the saved version; additions are appended.
    const kept = applyReviewedChanges(current, items, {});
    expect(kept.hints.map((h) => [h.text, h.enabled])).toEqual([
      ['Quorin', false],
      ['Dana L.', true],
      ['Tel Aviv', true],
      ['Haifa', true],
      ['Yafo', true],
    ]);
    const mine = applyReviewedChanges(current, items, { [items[1].key]: 'mine' });
    expect(mine.hints.map((h) => h.text)).toEqual(['Quorin', 'Dana Levi', 'Tel Aviv', 'Haifa', 'Yafo']);
  });

  it('an entry the user edited and the other side deleted comes back with a new id when the user keeps it', () => {
    const draft = doc({ hints: [base.hints[0], base.hints[1], { id: id(3), text: 'Tel Aviv-Yafo', enabled: true }] });
    const current = doc({ hints: [base.hints[0], base.hints[1]] });
    const items = reviewChanges(base, draft, current);
    expect(items).toHaveLength(1);
    expect(items[0].conflict).toBe(true);
    const applied = applyReviewedChanges(current, items, { [items[0].key]: 'mine' });
    expect(applied.hints[2].text).toBe('Tel Aviv-Yafo');
    expect(applied.hints[2].id).not.toBe(id(3));
    expect(applied.hints[2].id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('has nothing to review when the saved dictionary already holds the change', () => {
    const draft = doc({ hints: [...base.hints, { id: id(5), text: 'Haifa', enabled: true }] });
    expect(reviewChanges(base, draft, draft)).toEqual([]);
  });
});
