// History rows: one per saved recording, derived from the recording, its transcription record and
// the live mode result, with the filters, the search and the day groups of the list.
import type { Job } from '../service/client';
import { jobProgressText } from '../session/delivery';
import type { SavedAttempt } from '../session/jobTracker';
import type { RecordingRow } from '../session/savedRecordings';
import { dayLabel, timeWithSeconds } from '../ui/format';
import { loading, type LiveProcessingResult } from './liveResults';

export interface HistoryRow {
  recording: RecordingRow;
  job?: Job;
  successfulJob?: Job;
  working: boolean;
  mode: LiveProcessingResult;
}

export const historyFilters = ['all', 'attention', 'polished', 'hebrew'] as const;
export type HistoryFilter = (typeof historyFilters)[number];

const newestSuccess = new WeakMap<SavedAttempt, Job | undefined>();

export function latestSuccessfulJob(record: SavedAttempt | undefined): Job | undefined {
  if (!record) return undefined;
  if (newestSuccess.has(record)) return newestSuccess.get(record);
  // One pass, no copies: the page asks this of every saved recording when a long history loads.
  // Of equally new jobs the earlier in the history wins, the current job last.
  let newest: Job | undefined;
  const consider = (j: Job) => {
    if (j.status.state !== 'succeeded') return;
    if (!newest || j.created_at_ms > newest.created_at_ms || (j.created_at_ms === newest.created_at_ms && j.updated_at_ms > newest.updated_at_ms)) newest = j;
  };
  for (const j of record.history ?? []) consider(j);
  if (record.job) consider(record.job);
  newestSuccess.set(record, newest);
  return newest;
}

export const rawTextOf = (job: Job | undefined) => (job?.status.state === 'succeeded' ? (job.status.result.transcript.raw_text ?? '') : '');
export const modeText = (row: Pick<HistoryRow, 'mode'>) => {
  const s = row.mode.attempt?.state;
  return s?.state === 'succeeded' ? s.text : null;
};
export const rowText = (row: HistoryRow) => modeText(row) ?? rawTextOf(row.successfulJob ?? row.job);
export const modeSettled = (row: HistoryRow) => ['none', 'succeeded', 'failed'].includes(row.mode.status);
export const modePending = (row: HistoryRow) => row.mode.status === 'pending';
export const jobFailed = (row: HistoryRow) => row.job?.status.state === 'failed';
export const needsAttention = (row: HistoryRow) =>
  !row.working && (jobFailed(row) || row.recording.metadata.capture_state === 'interrupted' || (!row.job && !row.successfulJob));
export const isPolished = (row: HistoryRow) =>
  row.mode.status === 'succeeded' && row.mode.attempt?.profile?.kind === 'super' && row.mode.attempt?.diagnostics?.original_used !== true;
export const isHebrew = (row: HistoryRow) => row.recording.language !== 'en';

export function deliveryLabel(row: HistoryRow): string | null {
  const d = row.mode.delivery;
  if (!d) return null;
  if (d.pasted) return `${d.original_used ? 'Original pasted' : 'Pasted'}${d.app ? ` into ${d.app}` : ''}`;
  if (d.copied) return 'Copied only';
  return 'Not pasted';
}

export function workingLabel(row: HistoryRow): string {
  if (row.job?.status.state === 'succeeded') return modePending(row) ? `${row.mode.attempt?.profile?.name ?? 'Mode'} polishing…` : 'Pasting…';
  return row.job ? jobProgressText(row.job) : 'Transcribing…';
}

// Rows whose inputs did not change keep their identity, so their memoised views do not redraw.
// A row is looked for at its own place in the previous list first: the list is mostly the same
// recordings in the same order, and an index by id of thousands of rows is made only when not.
export function deriveRows(
  recordings: RecordingRow[],
  saved: Map<string, SavedAttempt>,
  working: Record<string, true>,
  results: Map<string, LiveProcessingResult>,
  previous: HistoryRow[],
): HistoryRow[] {
  let byId: Map<string, HistoryRow> | null = null;
  const previousOf = (recording: RecordingRow, i: number) => {
    const same = previous[i];
    if (same?.recording.id === recording.id) return same;
    byId ??= new Map(previous.map((r) => [r.recording.id, r]));
    return byId.get(recording.id);
  };
  return recordings.map((recording, i) => {
    const record = saved.get(recording.id);
    const job = record?.job;
    const successfulJob = latestSuccessfulJob(record);
    const isWorking = working[recording.id] === true;
    const mode = (successfulJob && results.get(successfulJob.id)) || loading;
    const old = previousOf(recording, i);
    if (old && old.recording === recording && old.job === job && old.successfulJob === successfulJob && old.working === isWorking && old.mode === mode)
      return old;
    return { recording, job, successfulJob, working: isWorking, mode };
  });
}

export function filterRows(rows: HistoryRow[], filter: HistoryFilter, search: string): HistoryRow[] {
  const query = search.trim().toLowerCase();
  // Nothing to leave out: the list itself, not a copy of thousands of rows.
  if (filter === 'all' && !query) return rows;
  return rows.filter((row) => {
    if (filter === 'attention' && !needsAttention(row)) return false;
    if (filter === 'polished' && !isPolished(row)) return false;
    if (filter === 'hebrew' && !isHebrew(row)) return false;
    if (!query) return true;
    return (
      (modeText(row) ?? '').toLowerCase().includes(query) ||
      rawTextOf(row.successfulJob ?? row.job)
        .toLowerCase()
        .includes(query) ||
      timeWithSeconds(row.recording.createdAt).toLowerCase().includes(query)
    );
  });
}

export interface HistoryGroup {
  label: string;
  rows: HistoryRow[];
}

export function groupRows(rows: HistoryRow[], now: Date = new Date()): HistoryGroup[] {
  const groups = new Map<string, HistoryRow[]>();
  // Rows come newest first, so most fall in the day of the row before: its local day's bounds
  // spare the date and label work for them.
  let day = { from: 0, to: 0, list: [] as HistoryRow[] };
  for (const row of rows) {
    const at = row.recording.createdAt;
    const time = at.getTime();
    if (time >= day.from && time < day.to) {
      day.list.push(row);
      continue;
    }
    const label = dayLabel(at, now);
    let list = groups.get(label);
    if (list) list.push(row);
    else groups.set(label, (list = [row]));
    day = {
      from: new Date(at.getFullYear(), at.getMonth(), at.getDate()).getTime(),
      to: new Date(at.getFullYear(), at.getMonth(), at.getDate() + 1).getTime(),
      list,
    };
  }
  return [...groups].map(([label, list]) => ({ label, rows: list }));
}

export function visibleChips(rows: HistoryRow[], current: HistoryFilter): HistoryFilter[] {
  return historyFilters.filter((f) => f === 'all' || f === 'attention' || f === current || (f === 'polished' ? rows.some(isPolished) : rows.some(isHebrew)));
}
