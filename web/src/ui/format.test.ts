import { describe, expect, it } from 'vitest';
import { countWords, dayLabel, formatBytes, formatClock, matchesQuery } from './format';
import { placeMenu } from './contextMenu';

describe('formats', () => {
  it.each([
    [999_999, '1000 KB'],
    [1_000_000, '1.0 MB'],
    [59_700_000, '59.7 MB'],
    [1_620_000_000, '1.62 GB'],
    [512_000, '512 KB'],
  ])('formatBytes(%d) is %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [59_999, '00:59'],
    [61 * 60_000 + 5_000, '61:05'],
    [0, '00:00'],
    [Number.NaN, '00:00'],
  ])('formatClock(%d) is %s', (ms, text) => expect(formatClock(ms)).toBe(text));

  it('counts words across apostrophes, geresh and hyphens, in any script', () => {
    expect(countWords("don't stop — well-known")).toBe(3);
    expect(countWords('שלום, צ׳יפס ו-ת״א 2026')).toBe(4);
    expect(countWords('  … ')).toBe(0);
  });

  it('labels days by local midnights and omits the year for older days', () => {
    const now = new Date(2026, 11, 13, 0, 30);
    expect(dayLabel(new Date(2026, 11, 13, 0, 5), now)).toBe('Today');
    expect(dayLabel(new Date(2026, 11, 12, 23, 59), now)).toBe('Yesterday');
    expect(dayLabel(new Date(2026, 11, 9, 12), now)).not.toMatch(/2026/);
  });
});

describe('search matcher', () => {
  it.each([
    ['cafe', ['Le café'], true],
    ['co', ['Go to Home'], false],
    ['ome', ['Go to Home'], true],
    ['', ['anything'], true],
    ['?!', ['anything'], true],
    ['dict', ['Go to Dictionary', 'words'], true],
    ['שלו', ['שלום עולם'], true],
    ['go home', ['Go to Home'], true],
    ['go stats', ['Go to Home'], false],
  ])('%s against %j is %s', (query, texts, expected) => expect(matchesQuery(query, ...texts)).toBe(expected));
});

describe('context menu placement', () => {
  const view = { width: 1000, height: 700 };
  it('starts at the pointer, or ends there when it would cross the right margin', () => {
    expect(placeMenu(100, 100, 200, 150, view, 'ltr')).toEqual({ left: 100, top: 100 });
    expect(placeMenu(980, 100, 200, 150, view, 'ltr')).toEqual({ left: 780, top: 100 });
  });
  it('ends at the pointer in right-to-left pages and never leaves the margins', () => {
    expect(placeMenu(500, 100, 200, 150, view, 'rtl')).toEqual({ left: 300, top: 100 });
    expect(placeMenu(50, 100, 200, 150, view, 'rtl')).toEqual({ left: 8, top: 100 });
  });
  it('opens upwards near the bottom edge', () => {
    expect(placeMenu(100, 650, 200, 150, view, 'ltr')).toEqual({ left: 100, top: 500 });
    expect(placeMenu(100, 100, 200, 900, view, 'ltr').top).toBe(8);
  });
});
