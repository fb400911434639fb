// The statistics view's figures of the dictations themselves, computed from history that is already
// loaded: which records count, how periods and local days are cut, and the totals, series and
// highlights. A missing measurement is left out, never counted as zero.
import { latestSuccessfulJob, rawTextOf } from '../home/history';
import { isFields } from '../decode';
import type { Job, SavedAttempt } from '../replies';
import { countWords } from '../ui/format';

export { countWords, latestSuccessfulJob };

export type Period = '7' | '30' | 'all';
export const periods: readonly Period[] = ['7', '30', 'all'];

export interface StatRecording {
  id: string;
  createdAt: Date;
  duration?: number;
  language: string;
}

export type Saved = ReadonlyMap<string, SavedAttempt>;

export const measured = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0;

// Local midnight `offset` calendar days from the day of `date`: days of 23 or 25 hours count as one.
export function localMidnight(date: Date, offset = 0): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + offset);
}

// Local calendar fields are slow to read; a recording's date is the same object for its life.
const locals = new WeakMap<Date, { day: number; row: number; hour: number }>();
function local(date: Date) {
  let known = locals.get(date);
  if (!known) {
    known = { day: localMidnight(date).getTime(), row: (date.getDay() + 6) % 7, hour: date.getHours() };
    locals.set(date, known);
  }
  return known;
}
export const dayKey = (date: Date) => local(date).day;

// ---- Recordings and their jobs ----

// Counting words is the costly part of a long history; a kept record is the same object until it
// changes.
const wordsOf = new WeakMap<SavedAttempt, number>();

export function recordingWords(attempt: SavedAttempt | undefined): number {
  if (!attempt) return 0;
  let words = wordsOf.get(attempt);
  if (words === undefined) {
    const job = latestSuccessfulJob(attempt);
    words = job ? countWords(rawTextOf(job)) : 0;
    wordsOf.set(attempt, words);
  }
  return words;
}

const jobsOf = new WeakMap<SavedAttempt, Job[]>();

export function attemptJobs(attempt: SavedAttempt | undefined): Job[] {
  if (!attempt) return [];
  const known = jobsOf.get(attempt);
  if (known) return known;
  const byId = new Map<string, Job>();
  for (const job of [...(attempt.history ?? []), ...(attempt.job ? [attempt.job] : [])]) {
    const kept = byId.get(job.id);
    if (!kept || job.updated_at_ms >= kept.updated_at_ms) byId.set(job.id, job);
  }
  const jobs = [...byId.values()].sort((a, b) => b.created_at_ms - a.created_at_ms);
  jobsOf.set(attempt, jobs);
  return jobs;
}

const cleanupState = (job: Job) => {
  const cleanup = job.status.state === 'succeeded' ? job.status.result?.cleanup : undefined;
  return isFields(cleanup) ? cleanup.state : undefined;
};

// From submission to completion, queueing included; a job that ran cleanup keeps no separate time.
export function jobDuration(job: Job): number | null {
  const state = job.status.state;
  if (state === 'succeeded' && cleanupState(job) !== 'off') return null;
  if (state !== 'succeeded' && state !== 'failed') return null;
  if (!measured(job.created_at_ms) || !measured(job.updated_at_ms) || job.updated_at_ms < job.created_at_ms) return null;
  return job.updated_at_ms - job.created_at_ms;
}

// ---- Periods ----

export function periodStart(period: Period, now: Date): Date | null {
  return period === 'all' ? null : localMidnight(now, -(Number(period) - 1));
}

// One entry per recording id, the last one given; a list without repeats is returned as it is.
function distinct<R extends StatRecording>(recordings: readonly R[]): readonly R[] {
  const last = new Map<string, number>();
  recordings.forEach((r, i) => last.set(r.id, i));
  return last.size === recordings.length ? recordings : recordings.filter((r, i) => last.get(r.id) === i);
}

const newestFirst = (a: StatRecording, b: StatRecording) => b.createdAt.getTime() - a.createdAt.getTime();

export function recordingsInPeriod<R extends StatRecording>(recordings: readonly R[], period: Period, now: Date): R[] {
  const start = periodStart(period, now)?.getTime() ?? -Infinity;
  return distinct(recordings)
    .filter((r) => r.createdAt.getTime() >= start)
    .sort(newestFirst);
}

export function previousPeriodRecordings<R extends StatRecording>(recordings: readonly R[], period: Period, now: Date): R[] | null {
  const start = periodStart(period, now);
  if (!start) return null;
  const from = localMidnight(start, -Number(period)).getTime();
  return distinct(recordings)
    .filter((r) => r.createdAt.getTime() >= from && r.createdAt.getTime() < start.getTime())
    .sort(newestFirst);
}

// ---- Totals and series ----

export interface Totals {
  recordings: number;
  transcribed: number;
  words: number;
  durationMs: number;
  wordsPerMinute: number | null;
}

export function periodTotals(recordings: readonly StatRecording[], saved: Saved): Totals {
  const seen = new Set<string>();
  const totals: Totals = { recordings: 0, transcribed: 0, words: 0, durationMs: 0, wordsPerMinute: null };
  let paced = 0;
  for (const r of recordings) {
    if (seen.has(r.id)) continue;
    seen.add(r.id);
    const attempt = saved.get(r.id);
    if (!latestSuccessfulJob(attempt)) continue;
    const words = recordingWords(attempt);
    totals.words += words;
    totals.transcribed += 1;
    if (typeof r.duration === 'number' && r.duration > 0) {
      totals.durationMs += r.duration;
      paced += words;
    }
  }
  totals.recordings = seen.size;
  if (totals.durationMs > 0) totals.wordsPerMinute = Math.round((paced * 60_000) / totals.durationMs);
  return totals;
}

// The sum of the measured audio durations, transcribed or not.
export function audioTime(recordings: readonly StatRecording[]): number {
  let ms = 0;
  for (const r of recordings) if (measured(r.duration)) ms += r.duration;
  return ms;
}

export interface Day {
  day: Date;
  words: number;
  sessions: number;
  ms: number;
}

// The chart's days, oldest first, ending today; with the index of each local midnight.
export function chartDays(days: number, now: Date): { list: Date[]; index: Map<number, number> } {
  const list = Array.from({ length: days }, (_, i) => localMidnight(now, -days + i + 1));
  return { list, index: new Map(list.map((d, i) => [d.getTime(), i])) };
}

export function dailySeries(recordings: readonly StatRecording[], saved: Saved, days: number, now: Date): Day[] {
  const { list, index } = chartDays(days, now);
  const series = list.map((day) => ({ day, words: 0, sessions: 0, ms: 0 }));
  for (const r of recordings) {
    const at = index.get(dayKey(r.createdAt));
    if (at === undefined) continue;
    series[at].words += recordingWords(saved.get(r.id));
    series[at].sessions += 1;
    if (measured(r.duration)) series[at].ms += r.duration;
  }
  return series;
}

export function percentChange(current: number | null, previous: number | null): number | null {
  if (current === null || previous === null || !(previous > 0)) return null;
  return Math.round(((current - previous) / previous) * 100);
}

export function timeSaved(words: number, durationMs: number, wpm: number): number {
  if (!(wpm > 0)) return 0;
  return Math.max(0, (words / wpm) * 60_000 - durationMs);
}

// Always over the whole loaded history, not the period.
export function dictationStreaks(recordings: readonly StatRecording[], now: Date): { current: number; longest: number } {
  const days = new Set(recordings.map((r) => dayKey(r.createdAt)));
  let day = localMidnight(now);
  if (!days.has(day.getTime())) day = localMidnight(now, -1);
  let current = 0;
  while (days.has(day.getTime())) {
    current += 1;
    day = localMidnight(day, -1);
  }
  let longest = 0;
  let run = 0;
  let previous: number | null = null;
  for (const d of [...days].sort((a, b) => a - b)) {
    run = previous !== null && localMidnight(new Date(previous), 1).getTime() === d ? run + 1 : 1;
    longest = Math.max(longest, run);
    previous = d;
  }
  return { current, longest };
}

// Rows Monday to Sunday, columns local hours.
export function weekHourGrid(recordings: readonly StatRecording[], saved: Saved): number[][] {
  const grid = Array.from({ length: 7 }, () => new Array<number>(24).fill(0));
  for (const r of distinct(recordings)) {
    const words = recordingWords(saved.get(r.id));
    const { row, hour } = local(r.createdAt);
    if (words > 0) grid[row][hour] += words;
  }
  return grid;
}

export interface LanguageShare {
  id: string;
  words: number;
  share: number;
}

export function languageShares(recordings: readonly StatRecording[], saved: Saved): LanguageShare[] {
  const words = new Map<string, number>();
  let total = 0;
  for (const r of distinct(recordings)) {
    const n = recordingWords(saved.get(r.id));
    if (n <= 0) continue;
    words.set(r.language, (words.get(r.language) ?? 0) + n);
    total += n;
  }
  return [...words].map(([id, n]) => ({ id, words: n, share: total > 0 ? Math.round((n / total) * 100) : 0 })).sort((a, b) => b.words - a.words);
}

export interface Highlights {
  busiestDay: { day: Date; words: number; sessions: number } | null;
  longest: { recording: StatRecording; duration: number } | null;
}

export function highlights(recordings: readonly StatRecording[], saved: Saved): Highlights {
  const list = [...distinct(recordings)].sort(newestFirst);
  const days = new Map<number, { day: Date; words: number; sessions: number }>();
  let longest: Highlights['longest'] = null;
  for (const r of list) {
    const key = dayKey(r.createdAt);
    const day = days.get(key) ?? { day: new Date(key), words: 0, sessions: 0 };
    day.words += recordingWords(saved.get(r.id));
    day.sessions += 1;
    days.set(key, day);
    if (measured(r.duration) && (!longest || r.duration > longest.duration)) longest = { recording: r, duration: r.duration };
  }
  let busiestDay: Highlights['busiestDay'] = null;
  for (const d of days.values()) {
    if (d.words <= 0) continue;
    const better =
      !busiestDay ||
      d.words > busiestDay.words ||
      (d.words === busiestDay.words && (d.sessions > busiestDay.sessions || (d.sessions === busiestDay.sessions && d.day > busiestDay.day)));
    if (better) busiestDay = d;
  }
  return { busiestDay, longest };
}

// ---- Quantiles and axes ----

// Nearest rank, no interpolation: the median of an even count is the lower middle value.
export function quantile(values: readonly unknown[], q: number): number | null {
  const kept = values.filter(measured).sort((a, b) => a - b);
  if (kept.length === 0) return null;
  return kept[Math.max(1, Math.ceil(kept.length * q)) - 1];
}

export function niceCeiling(x: number): number {
  if (!(x > 0)) return 1;
  let p = 10 ** Math.floor(Math.log10(x));
  if (p > x) p /= 10;
  if (p * 10 <= x) p *= 10;
  return [1, 2, 2.5, 5, 10].map((m) => m * p).find((v) => v >= x) ?? 10 * p;
}
