import { describe, expect, it } from 'vitest';
import { compareTexts, maxCells, waveform } from './compare';

describe('change view comparison', () => {
  it('marks punctuation changes as their own pieces', () => {
    expect(compareTexts('Hello, world.', 'Hello world!')).toEqual([
      { kind: 'same', text: 'Hello' },
      { kind: 'removed', text: ',' },
      { kind: 'same', text: ' world' },
      { kind: 'removed', text: '.' },
      { kind: 'added', text: '!' },
    ]);
  });

  it.each([
    ['same text', 'same text', [{ kind: 'same', text: 'same text' }]],
    ['', 'new words', [{ kind: 'added', text: 'new words' }]],
    ['gone', '', [{ kind: 'removed', text: 'gone' }]],
    [
      'אני הולך הביתה',
      'אני הולכת הביתה',
      [
        { kind: 'same', text: 'אני ' },
        { kind: 'removed', text: 'הולך' },
        { kind: 'added', text: 'הולכת' },
        { kind: 'same', text: ' הביתה' },
      ],
    ],
  ])('%j → %j', (before, after, pieces) => expect(compareTexts(before, after)).toEqual(pieces));

  it('falls back to one removal and one addition past a million cells', () => {
    const side = Math.ceil(Math.sqrt(maxCells) / 2) + 10; // words, each followed by a space token
    const before = Array.from({ length: side }, (_, i) => `a${i}`).join(' ');
    const after = Array.from({ length: side }, (_, i) => `b${i}`).join(' ');
    const pieces = compareTexts(`Start ${before} end`, `Start ${after} end`);
    expect(pieces.map((p) => p.kind)).toEqual(['same', 'removed', 'added', 'same']);
  });
});

describe('waveform', () => {
  it('gives 96 normalised square-rooted peaks from every second sample', () => {
    const samples = new Float32Array(96 * 4);
    samples[0] = -0.5; // bucket 0, read
    samples[5] = 0.9; // bucket 1, odd index: skipped
    samples[8] = 0.125; // bucket 2, read
    const values = waveform(samples);
    expect(values).toHaveLength(96);
    expect(values[0]).toBe(1);
    expect(values[1]).toBe(0);
    expect(values[2]).toBeCloseTo(0.5);
  });

  it('stays flat and finite for silence and for very short audio', () => {
    expect(waveform(new Float32Array(1000)).every((v) => v === 0)).toBe(true);
    expect(waveform(new Float32Array([0.2, 0.4])).filter((v) => v > 0)).toEqual([Math.sqrt(0.5), 1]);
  });
});
