// The tests run in Central European time (vite.config.ts), so that the periods below cross the
// change to summer time (29 March 2026, a day of 23 hours).
import { describe, expect, it } from 'vitest';
import type { Job, SavedAttempt } from '../replies';
import { formatDuration, formatTimeAmount, readTypingSpeed } from './amounts';
import {
  countWords,
  dailySeries,
  dictationStreaks,
  highlights,
  jobDuration,
  languageShares,
  niceCeiling,
  percentChange,
  periodTotals,
  previousPeriodRecordings,
  quantile,
  recordingsInPeriod,
  timeSaved,
  weekHourGrid,
  type StatRecording,
} from './figures';
import { modelCalls, modelSuggestions, speechModelStats, textModelStats, type ProcessingAttempt } from './modelStats';

const at = (month: number, day: number, hour = 12, minute = 0) => new Date(2026, month - 1, day, hour, minute);
const rec = (id: string, createdAt: Date, duration?: number, language = 'en'): StatRecording => ({ id, createdAt, duration, language });

let jobCount = 0;
function job(state: 'succeeded' | 'failed' | 'queued', text = '', created = 1000, updated = created + 500, extra: Record<string, unknown> = {}): Job {
  const status =
    state === 'succeeded'
      ? { state, result: { transcript: { raw_text: text }, cleanup: { state: 'off' }, ...extra } }
      : state === 'failed'
        ? { state, error: { code: 'provider_failed', message: 'Failed.' } }
        : { state };
  return {
    id: `job-${jobCount++}`,
    request: { recording_id: 'r', idempotency_key: 'k', options: { selection: { provider: 'local', model: 'whisper-small' } } },
    created_at_ms: created,
    updated_at_ms: updated,
    status: status as Job['status'],
  };
}
const attempt = (id: string, current?: Job, history: Job[] = []): SavedAttempt => ({
  id,
  request: current?.request ?? job('queued').request,
  job: current,
  history,
});

describe('words', () => {
  it.each([
    ['plain words', 'send the report', 3],
    ['inner apostrophe and hyphen count once', "don't re-enter it", 3],
    ['a lone hyphen or punctuation counts nothing', ' - … , ', 0],
    ['a trailing joiner is not part of the word', "rock- n' roll", 3],
    ['Hebrew with geresh, gershayim and maqaf-less hyphen', 'שלום צ׳יפס צה״ל ו-ת״א', 4],
    ['Hebrew points are marks inside the word', 'שָׁלוֹם עוֹלָם', 2],
    ['a joiner followed by a mark continues the word', 'a-\u0301b', 1],
    ['digits are words', 'at 10:30 on 2026-12-14', 5],
  ])('%s', (_, text, words) => {
    expect(countWords(text)).toBe(words);
  });
});

describe('periods in local days, across the change to summer time', () => {
  const wednesday = at(4, 1, 10);
  const list = [
    rec('in-first', at(3, 26, 0, 0)),
    rec('before', at(3, 25, 23, 59)),
    rec('dst-day', at(3, 29, 23, 30)),
    rec('old', at(3, 19, 0, 0)),
    rec('older', at(3, 18, 23, 59)),
  ];

  it('period 7 on a Wednesday starts at the Thursday before; a minute earlier is the previous period', () => {
    expect(recordingsInPeriod(list, '7', wednesday).map((r) => r.id)).toEqual(['dst-day', 'in-first']);
    expect(previousPeriodRecordings(list, '7', wednesday)!.map((r) => r.id)).toEqual(['before', 'old']);
    expect(previousPeriodRecordings(list, 'all', wednesday)).toBeNull();
    expect(recordingsInPeriod(list, 'all', wednesday)).toHaveLength(5);
  });

  it('one entry per recording id, the last given', () => {
    const twice = [rec('a', at(3, 30)), rec('a', at(3, 31))];
    expect(recordingsInPeriod(twice, '7', wednesday)).toEqual([twice[1]]);
  });

  it('the daily series has one entry per local midnight, the short day included, ending today', () => {
    const saved = new Map([['dst-day', attempt('dst-day', job('succeeded', 'four words right here'))]]);
    const series = dailySeries(list, saved, 7, wednesday);
    expect(series.map((d) => [d.day.getDate(), d.day.getHours()])).toEqual([26, 27, 28, 29, 30, 31, 1].map((d) => [d, 0]));
    expect(series[3]).toMatchObject({ words: 4, sessions: 1 });
    expect(series[0]).toMatchObject({ words: 0, sessions: 1, ms: 0 });
  });
});

describe('totals', () => {
  it('counts a failed dictation among recordings only, a retry once, and a dictation without duration outside the pace', () => {
    const older = job('succeeded', 'one two', 1000, 1100);
    const newer = job('succeeded', 'one two three', 2000, 2100);
    const saved = new Map([
      ['failed', attempt('failed', job('failed'))],
      ['retried', attempt('retried', job('failed', '', 3000), [older, newer])],
      ['no-duration', attempt('no-duration', job('succeeded', 'five words are said here'))],
      ['zero', attempt('zero', job('succeeded', 'two more'))],
    ]);
    const list = [
      rec('failed', at(4, 1), 5000),
      rec('retried', at(4, 1), 30_000),
      rec('no-duration', at(4, 1)),
      rec('zero', at(4, 1), 0),
      rec('retried', at(4, 1), 30_000),
    ];
    expect(periodTotals(list, saved)).toEqual({ recordings: 4, transcribed: 3, words: 10, durationMs: 30_000, wordsPerMinute: 6 });
    expect(periodTotals([], saved).wordsPerMinute).toBeNull();
  });

  it.each([
    [150, 100, 50],
    [100, 150, -33],
    [100, 100, 0],
    [5, 0, null],
    [null, 3, null],
    [3, null, null],
  ])('percent change from %s against %s is %s', (current, previous, change) => {
    expect(percentChange(current, previous)).toBe(change);
  });

  it.each([
    [400, 120_000, 40, 480_000],
    [10, 120_000, 40, 0],
    [400, 0, 0, 0],
    [0, 0, 40, 0],
  ])('%s words in %s ms at %s wpm save %s ms', (words, ms, wpm, saved) => {
    expect(timeSaved(words, ms, wpm)).toBe(saved);
  });
});

describe('streaks, grid, languages and highlights', () => {
  const now = at(4, 1, 9);
  it.each([
    ['yesterday and the day before, none today', [at(3, 31), at(3, 30)], { current: 2, longest: 2 }],
    ['a first one today extends it', [at(4, 1, 8), at(3, 31), at(3, 30)], { current: 3, longest: 3 }],
    [
      'a gap ends the current run; the longest runs across the short day',
      [at(3, 30), at(3, 27), at(3, 28), at(3, 29, 23, 30), at(3, 29, 1)],
      { current: 0, longest: 4 },
    ],
    ['nothing', [], { current: 0, longest: 0 }],
  ])('%s', (_, days, streaks) => {
    expect(
      dictationStreaks(
        days.map((d, i) => rec(`r${i}`, d)),
        now,
      ),
    ).toEqual(streaks);
  });

  it('puts a Sunday 09:30 dictation in row 6, column 9, and leaves out dictations without words', () => {
    const saved = new Map([
      ['sun', attempt('sun', job('succeeded', 'three words here'))],
      ['mon', attempt('mon', job('failed'))],
    ]);
    const grid = weekHourGrid([rec('sun', at(3, 29, 9, 30)), rec('mon', at(3, 30, 0, 10))], saved);
    expect(grid[6][9]).toBe(3);
    expect(grid.flat().reduce((a, b) => a + b)).toBe(3);
  });

  it('shares round each language by itself, most words first', () => {
    const saved = new Map([
      ['a', attempt('a', job('succeeded', 'one'))],
      ['b', attempt('b', job('succeeded', 'אחת שתיים'))],
      ['c', attempt('c', job('succeeded', 'one two three'))],
    ]);
    const shares = languageShares([rec('a', now, 1, 'en'), rec('b', now, 1, 'he'), rec('c', now, 1, 'mixed')], saved);
    expect(shares).toEqual([
      { id: 'mixed', words: 3, share: 50 },
      { id: 'he', words: 2, share: 33 },
      { id: 'en', words: 1, share: 17 },
    ]);
  });

  it('the busiest day breaks ties by sessions, then by the later day; the longest recording by the newest', () => {
    const saved = new Map(['a', 'b', 'c', 'd'].map((id) => [id, attempt(id, job('succeeded', 'two words'))]));
    const h = highlights([rec('a', at(3, 30, 9), 5000), rec('b', at(3, 30, 10), 5000), rec('c', at(3, 31), 4000), rec('d', at(3, 29), 3000)], saved);
    expect(h.busiestDay).toMatchObject({ words: 4, sessions: 2 });
    expect(h.busiestDay!.day.getDate()).toBe(30);
    expect(h.longest!.recording.id).toBe('b');
    expect(highlights([rec('x', now)], new Map())).toEqual({ busiestDay: null, longest: null });
  });
});

describe('quantiles, axes and texts', () => {
  it.each([
    [[100, 200, 300, 400], 0.5, 200],
    [[400, 300, 200, 100], 0.9, 400],
    [[7], 0.9, 7],
    [[NaN, -1, 50, Infinity], 0.5, 50],
    [[], 0.5, null],
  ])('quantile of %j at %s is %s', (values, q, value) => {
    expect(quantile(values, q)).toBe(value);
  });

  it.each([
    [0, 1],
    [-3, 1],
    [1, 1],
    [3, 5],
    [7, 10],
    [11, 20],
    [23, 25],
    [1000, 1000],
    [0.3, 0.5],
  ])('niceCeiling(%s) = %s', (x, top) => {
    expect(niceCeiling(x)).toBe(top);
  });

  it.each([
    [null, '—'],
    [740, '740 ms'],
    [999, '999 ms'],
    [59_950, '60.0 s'],
    [61_000, '1m 1s'],
  ])('formatDuration(%s) = %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [undefined, '0 min'],
    [0, '0 min'],
    [400, '1 s'],
    [1000, '1 s'],
    [59_000, '59 s'],
    [5 * 60_000, '5 min'],
    [90 * 60_000, '1 h 30 min'],
    [120 * 60_000, '2 h'],
  ])('formatTimeAmount(%s) = %s', (ms, text) => {
    expect(formatTimeAmount(ms)).toBe(text);
  });

  it.each([
    ['60', 60],
    ['5', 40],
    ['250', 40],
    ['fast', 40],
    [null, 40],
  ])('a stored typing speed of %s reads as %s', (stored, wpm) => {
    expect(readTypingSpeed({ getItem: () => stored })).toBe(wpm);
  });

  it('unreadable storage gives 40 wpm', () => {
    expect(
      readTypingSpeed({
        getItem: () => {
          throw new Error('denied');
        },
      }),
    ).toBe(40);
  });
});

describe('speech and text models', () => {
  it('a job run with cleanup counts in jobs and successes but adds no time', () => {
    const plain = job('succeeded', 'x', 0, 800);
    const cleaned = {
      ...job('succeeded', 'x', 0, 9000),
      status: { state: 'succeeded', result: { transcript: { raw_text: 'x' }, cleanup: { state: 'succeeded' } } },
    } as Job;
    expect(jobDuration(cleaned)).toBeNull();
    expect(jobDuration(job('failed', '', 100, 50))).toBeNull();
    expect(jobDuration(job('queued'))).toBeNull();
    const [row] = speechModelStats([plain, cleaned, job('failed', '', 0, 300), job('queued')]);
    expect(row).toMatchObject({ key: 'local/whisper-small', jobs: 4, succeeded: 2, ended: 3, times: [800], median: 800, p90: 800 });
  });

  const model = { provider: 'openai', model: 'gpt-5-mini' };
  const fallback = { provider: 'gemini', model: 'gemini-flash' };
  const edit = (id: string, diagnostics: ProcessingAttempt['diagnostics'], state: 'succeeded' | 'failed' = 'succeeded'): ProcessingAttempt => ({
    id,
    job_id: `job-${id}`,
    state: { state },
    profile: { kind: 'super', name: 'Email', text_model: model, fallback_model: fallback },
    diagnostics,
  });

  it('a reused draft counts as a call without time; the original delivered counts as a failed call; a fallback counts under its own model', () => {
    expect(modelCalls(edit('a', { reused_draft: true, original_used: false, processing_ms: 40 }))).toEqual([
      { selection: model, state: 'succeeded', time: null },
    ]);
    expect(modelCalls(edit('b', { original_used: true, processing_ms: 3000 }))).toEqual([{ selection: model, state: 'failed', time: null }]);
    expect(modelCalls(edit('c', { fallback_used: true, original_used: false, processing_ms: 900 }))).toEqual([
      { selection: fallback, state: 'succeeded', time: 900 },
    ]);
    const both = edit('d', {
      original_used: false,
      model_attempts: [
        { selection: model, state: 'timed_out', elapsed_ms: 3000 },
        { selection: fallback, state: 'succeeded', elapsed_ms: 700 },
      ],
    });
    expect(textModelStats([both]).map((r) => [r.key, r.attempts, r.succeeded, r.failed, r.times])).toEqual([
      ['gemini/gemini-flash', 1, 1, 0, [700]],
      ['openai/gpt-5-mini', 1, 0, 1, []],
    ]);
  });

  it('suggests a fallback for a slow tail, and the fallback itself when the mode relies on it', () => {
    const slow = Array.from({ length: 5 }, (_, i) => edit(`s${i}`, { original_used: false, processing_ms: 1000 + i * 1000 }));
    expect(modelSuggestions(slow)).toEqual([
      'One in ten gpt-5-mini edits took over 5.0 s. A fallback model for this mode would answer while a slow one is still working.',
    ]);
    const relied = Array.from({ length: 4 }, (_, i) => edit(`f${i}`, { original_used: false, fallback_used: i < 3, processing_ms: 800 }));
    expect(modelSuggestions(relied)).toEqual([`gpt-5-mini needed its fallback in 3 of 4 edits. Consider making the fallback the mode's model.`]);
  });

  it('names the slow and the fast host when one takes half as long again', () => {
    const hosted = (host: string, ms: number, n: number) =>
      Array.from({ length: n }, (_, i) => edit(`${host}${i}`, { original_used: false, served_by: host, processing_ms: ms }));
    expect(modelSuggestions([...hosted('Fast', 600, 3), ...hosted('Slow', 900, 3), ...hosted('Few', 2000, 2)])).toEqual([
      'gpt-5-mini took 900 ms on Slow and 600 ms on Fast. In Manage custom models you can pin Fast or avoid Slow.',
    ]);
  });
});
