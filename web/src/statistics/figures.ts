// Every figure of the statistics view, computed from history that is already loaded: which records
// count, how periods and local days are cut, and the formulas. A missing measurement is left out,
// never counted as zero.
import { latestSuccessfulJob, rawTextOf } from '../home/history';
import type { Job, SavedAttempt, Selection } from '../replies';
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
const dayKey = (date: Date) => local(date).day;

export const selectionKey = (s: Selection | null | undefined) => (s ? `${s.provider}/${s.model}` : '');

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
  const status = job.status as { result?: { cleanup?: { state?: unknown } } };
  return status.result?.cleanup?.state;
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
function chartDays(days: number, now: Date): { list: Date[]; index: Map<number, number> } {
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

// ---- Speech models ----

export interface SpeechModelRow {
  key: string;
  selection: Selection | null;
  jobs: number;
  succeeded: number;
  ended: number;
  times: number[];
  median: number | null;
  p90: number | null;
}

const requestSelection = (job: Job): Selection | null => {
  const s = (job.request?.options as { selection?: Selection } | undefined)?.selection;
  return s && typeof s.provider === 'string' && typeof s.model === 'string' ? s : null;
};

const byCountThenKey =
  <T extends { key: string }>(count: (row: T) => number) =>
  (a: T, b: T) =>
    count(b) - count(a) || a.key.localeCompare(b.key);

export function speechModelStats(jobs: readonly Job[]): SpeechModelRow[] {
  const groups = new Map<string, SpeechModelRow>();
  for (const job of jobs) {
    const selection = requestSelection(job);
    const key = selectionKey(selection);
    let row = groups.get(key);
    if (!row) groups.set(key, (row = { key, selection, jobs: 0, succeeded: 0, ended: 0, times: [], median: null, p90: null }));
    row.jobs += 1;
    const state = job.status.state;
    if (state === 'succeeded') row.succeeded += 1;
    if (state === 'succeeded' || state === 'failed') row.ended += 1;
    const time = state === 'succeeded' ? jobDuration(job) : null;
    if (time !== null) row.times.push(time);
  }
  const rows = [...groups.values()];
  for (const row of rows) {
    row.median = quantile(row.times, 0.5);
    row.p90 = quantile(row.times, 0.9);
  }
  return rows.sort(byCountThenKey((r) => r.jobs));
}

// ---- Text models ----

export type CallState = 'pending' | 'succeeded' | 'failed' | 'timed_out';

export interface Diagnostics {
  processing_ms?: number;
  first_response_ms?: number;
  response_complete_ms?: number;
  input_tokens?: number;
  output_tokens?: number;
  reused_draft?: boolean;
  original_used?: boolean;
  fallback_used?: boolean;
  selected_model?: Selection | null;
  served_by?: string | null;
  model_attempts?: { selection?: Selection | null; state: CallState; elapsed_ms?: number }[];
  delivery?: { copied?: boolean; pasted?: boolean; stop_to_delivery_ms?: number } | null;
}

export interface ProcessingAttempt {
  id: string;
  job_id: string;
  created_at_ms?: number;
  state: { state: 'pending' | 'succeeded' | 'failed'; [key: string]: unknown };
  profile: { kind: string; name: string; text_model?: Selection | null; fallback_model?: Selection | null; [key: string]: unknown };
  diagnostics?: Diagnostics | null;
  [key: string]: unknown;
}

export function superAttempts(attempts: readonly ProcessingAttempt[]): ProcessingAttempt[] {
  const byId = new Map<string, ProcessingAttempt>();
  for (const a of attempts) if (a.profile?.kind === 'super') byId.set(a.id, a);
  return [...byId.values()];
}

export function servedModel(attempt: ProcessingAttempt): Selection | null {
  const d = attempt.diagnostics;
  if (d?.selected_model) return d.selected_model;
  if (d?.fallback_used === true) return attempt.profile.fallback_model ?? null;
  return attempt.profile.text_model ?? null;
}

export interface ModelCall {
  selection: Selection | null;
  state: CallState;
  time: number | null;
}

// Primary and fallback calls each count under the model that actually ran.
export function modelCalls(attempt: ProcessingAttempt): ModelCall[] {
  const d = attempt.diagnostics;
  const reused = d?.reused_draft === true;
  if (d?.model_attempts && d.model_attempts.length > 0)
    return d.model_attempts.map((m) => ({
      selection: m.selection ?? null,
      state: m.state,
      time: !reused && m.state === 'succeeded' && measured(m.elapsed_ms) ? m.elapsed_ms : null,
    }));
  const original = d?.original_used === true;
  const state = original ? 'failed' : attempt.state.state;
  const time = !original && !reused && attempt.state.state === 'succeeded' && measured(d?.processing_ms) ? d.processing_ms : null;
  return [{ selection: servedModel(attempt), state, time }];
}

export interface TextModelRow {
  key: string;
  selection: Selection | null;
  attempts: number;
  succeeded: number;
  failed: number;
  times: number[];
  median: number | null;
  p90: number | null;
}

export function textModelStats(attempts: readonly ProcessingAttempt[]): TextModelRow[] {
  const groups = new Map<string, TextModelRow>();
  for (const attempt of attempts)
    for (const call of modelCalls(attempt)) {
      const key = selectionKey(call.selection);
      let row = groups.get(key);
      if (!row) groups.set(key, (row = { key, selection: call.selection, attempts: 0, succeeded: 0, failed: 0, times: [], median: null, p90: null }));
      row.attempts += 1;
      if (call.state === 'succeeded') row.succeeded += 1;
      if (call.state === 'failed' || call.state === 'timed_out') row.failed += 1;
      if (call.time !== null) row.times.push(call.time);
    }
  const rows = [...groups.values()];
  for (const row of rows) {
    row.median = quantile(row.times, 0.5);
    row.p90 = quantile(row.times, 0.9);
  }
  return rows.sort(byCountThenKey((r) => r.attempts));
}

export interface DayModelUse {
  day: Date;
  counts: Map<string, number>;
  total: number;
}

// An attempt counts on its recording's day, not on the day it ran.
export function dailyModelUse(attempts: readonly ProcessingAttempt[], jobDates: ReadonlyMap<string, Date>, days: number, now: Date): DayModelUse[] {
  const { list, index } = chartDays(days, now);
  const use = list.map((day) => ({ day, counts: new Map<string, number>(), total: 0 }));
  for (const attempt of attempts) {
    const created = jobDates.get(attempt.job_id);
    const at = created ? index.get(dayKey(created)) : undefined;
    if (at === undefined) continue;
    for (const call of modelCalls(attempt)) {
      const key = selectionKey(call.selection);
      use[at].counts.set(key, (use[at].counts.get(key) ?? 0) + 1);
      use[at].total += 1;
    }
  }
  return use;
}

export interface HostRow {
  host: string;
  edits: number;
  median: number | null;
}

export function hostStats(attempts: readonly ProcessingAttempt[]): HostRow[] {
  const times = new Map<string, number[]>();
  for (const a of attempts) {
    const d = a.diagnostics;
    if (a.state.state !== 'succeeded' || !d || d.original_used !== false || d.reused_draft === true || !measured(d.processing_ms)) continue;
    const host = d.served_by ?? '';
    times.set(host, [...(times.get(host) ?? []), d.processing_ms]);
  }
  return [...times].map(([host, list]) => ({ host, edits: list.length, median: quantile(list, 0.5) })).sort((a, b) => b.edits - a.edits);
}

// At most three sentences, drawn only from the user's own measurements.
export function modelSuggestions(attempts: readonly ProcessingAttempt[]): string[] {
  const out: string[] = [];
  for (const group of textModelStats(attempts)) {
    const model = group.selection?.model;
    if (!group.key || !model) continue;
    const served = attempts.filter((a) => selectionKey(servedModel(a)) === group.key);
    const hosts = hostStats(served)
      .filter((h) => h.host !== '' && h.edits >= 3 && h.median !== null)
      .sort((a, b) => a.median! - b.median!);
    if (hosts.length >= 2) {
      const fast = hosts[0];
      const slow = hosts[hosts.length - 1];
      if (slow.median! >= 1.5 * fast.median!)
        out.push(
          `${model} took ${formatDuration(slow.median)} on ${slow.host} and ${formatDuration(fast.median)} on ${fast.host}. In Manage custom models you can pin ${fast.host} or avoid ${slow.host}.`,
        );
    }
    const p90 = quantile(group.times, 0.9);
    const own = attempts.filter((a) => selectionKey(a.profile.text_model) === group.key);
    const fallbacks = own.filter((a) => a.diagnostics?.fallback_used === true).length;
    if (p90 !== null && p90 > 2500 && group.times.length >= 5 && fallbacks === 0)
      out.push(`One in ten ${model} edits took over ${formatDuration(p90)}. A fallback model for this mode would answer while a slow one is still working.`);
    if (fallbacks > 0 && fallbacks >= Math.max(3, group.attempts / 5))
      out.push(`${model} needed its fallback in ${fallbacks} of ${own.length} edits. Consider making the fallback the mode's model.`);
  }
  return out.slice(0, 3);
}

// ---- Texts of amounts ----

export function formatDuration(ms: number | null | undefined): string {
  if (!measured(ms)) return '—';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}m ${s % 60}s`;
}

export function formatTimeAmount(ms: number | null | undefined): string {
  if (!measured(ms) || ms === 0) return '0 min';
  if (ms < 60_000) return `${Math.max(1, Math.floor(ms / 1000))} s`;
  const m = Math.floor(ms / 60_000);
  if (m < 60) return `${m} min`;
  return m % 60 === 0 ? `${m / 60} h` : `${Math.floor(m / 60)} h ${m % 60} min`;
}

// ---- The typing speed of the time-saved estimate ----

export const typingSpeedKey = 'quorin-typing-wpm';
export const defaultTypingSpeed = 40;
export const validTypingSpeed = (n: number) => Number.isFinite(n) && n >= 10 && n <= 200;

export function readTypingSpeed(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): number {
  try {
    const raw = storage?.getItem(typingSpeedKey);
    const n = raw === null || raw === undefined || raw.trim() === '' ? NaN : Number(raw);
    return validTypingSpeed(n) ? n : defaultTypingSpeed;
  } catch {
    return defaultTypingSpeed;
  }
}

export function writeTypingSpeed(n: number, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(typingSpeedKey, String(n));
  } catch {
    // The estimate still uses the speed for this visit.
  }
}
