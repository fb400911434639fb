// The speech and text models' figures of the statistics view: how many jobs and edits each model
// ran, how many succeeded, and how long they took, counted under the model that actually ran.
import { readOrNothing } from '../decode';
import { selection as readSelection, type Job, type Selection } from '../replies';
import { formatDuration } from './amounts';
import { chartDays, dayKey, jobDuration, measured, quantile } from './figures';

export const selectionKey = (s: Selection | null | undefined) => (s ? `${s.provider}/${s.model}` : '');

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

const requestSelection = (job: Job): Selection | null => readOrNothing(readSelection, job.request?.options?.selection) ?? null;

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
