import { describe, expect, it } from 'vitest';
import type { Job } from '../service/client';
import type { SavedAttempt } from '../session/jobTracker';
import type { RecordingRow } from '../session/savedRecordings';
import {
  deliveryLabel,
  deriveRows,
  filterRows,
  groupRows,
  isPolished,
  latestSuccessfulJob,
  needsAttention,
  rowText,
  visibleChips,
  workingLabel,
  type HistoryRow,
} from './history';
import type { LiveProcessingResult } from './liveResults';
import { itemsBetween, rowHeight } from './HistoryList';

const at = new Date(2026, 11, 13, 14, 5, 30);

function recording(id: string, language = 'en', createdAt = at, state: 'complete' | 'interrupted' = 'complete'): RecordingRow {
  const metadata = {
    id,
    created_at_ms: createdAt.getTime(),
    input_language: language,
    duration_ms: 4000,
    byte_length: 128_000,
    mime_type: 'audio/wav',
    capture_state: state,
  };
  return { id, url: '', bytes: 128_000, duration: 4000, language, createdAt, metadata, downloaded: false };
}

function job(id: string, status: Job['status'], created = 1): Job {
  return { id, request: { recording_id: 'r', idempotency_key: 'k', options: {} }, created_at_ms: created, updated_at_ms: created, status };
}
const said = (text: string, id = 'j', created = 1) => job(id, { state: 'succeeded', result: { transcript: { raw_text: text } } }, created);
const failed = (id = 'f', created = 2) => job(id, { state: 'failed', error: { code: 'provider_failed', message: 'The provider failed.' } }, created);

const polished = (
  kind: 'super' | 'command' | 'regular',
  text: string,
  extra: Partial<LiveProcessingResult> = {},
  originalUsed = false,
): LiveProcessingResult => ({
  status: 'succeeded',
  attempt: { id: 'a1', state: { state: 'succeeded', text }, profile: { id: 'p', name: 'Polish', kind }, diagnostics: { original_used: originalUsed } },
  ...extra,
});

function rows(list: { rec: RecordingRow; record?: SavedAttempt; working?: boolean; mode?: LiveProcessingResult }[]): HistoryRow[] {
  const saved = new Map(list.filter((e) => e.record).map((e) => [e.rec.id, e.record!]));
  const working = Object.fromEntries(list.filter((e) => e.working).map((e) => [e.rec.id, true as const]));
  const results = new Map<string, LiveProcessingResult>();
  for (const e of list) {
    const ok = e.record && [...(e.record.history ?? []), ...(e.record.job ? [e.record.job] : [])].find((j) => j.status.state === 'succeeded');
    if (ok && e.mode) results.set(ok.id, e.mode);
  }
  return deriveRows(
    list.map((e) => e.rec),
    saved,
    working,
    results,
    [],
  );
}

describe('history rows', () => {
  it('keeps the text of an earlier success under a later failure, and asks for attention', () => {
    const [row] = rows([
      { rec: recording('r1'), record: { id: 'r1', request: {} as never, job: failed('f', 5), history: [said('Remember the milk', 'old', 1)] } },
    ]);
    expect(rowText(row)).toBe('Remember the milk');
    expect(row.successfulJob?.id).toBe('old');
    expect(needsAttention(row)).toBe(true);
    expect(filterRows([row], 'all', 'MILK')).toEqual([row]);
    expect(filterRows([row], 'attention', '')).toEqual([row]);
  });

  it('counts mixed speech as Hebrew and shows the Hebrew chip', () => {
    const list = rows([{ rec: recording('r1', 'mixed'), record: { id: 'r1', request: {} as never, job: said('שלום hello') } }, { rec: recording('r2') }]);
    expect(filterRows(list, 'hebrew', '').map((r) => r.recording.id)).toEqual(['r1']);
    expect(visibleChips(list, 'all')).toEqual(['all', 'attention', 'hebrew']);
  });

  it('keeps the current chip when no row qualifies for it any more', () => {
    const list = rows([{ rec: recording('r1'), record: { id: 'r1', request: {} as never, job: said('plain') } }]);
    expect(visibleChips(list, 'polished')).toEqual(['all', 'attention', 'polished']);
    expect(filterRows(list, 'polished', '')).toEqual([]);
  });

  it('treats a fallen-back polish as not polished and says the original was pasted', () => {
    const delivery = { pasted: true, copied: true, app: 'Text Editor', original_used: true };
    const [row] = rows([
      { rec: recording('r1'), record: { id: 'r1', request: {} as never, job: said('as said') }, mode: polished('super', 'as said', { delivery }, true) },
    ]);
    expect(isPolished(row)).toBe(false);
    expect(deliveryLabel(row)).toBe('Original pasted into Text Editor');
    const [done] = rows([
      {
        rec: recording('r2'),
        record: { id: 'r2', request: {} as never, job: said('as said') },
        mode: polished('super', 'Polished text.', { delivery: { copied: true } }),
      },
    ]);
    expect(isPolished(done)).toBe(true);
    expect(rowText(done)).toBe('Polished text.');
    expect(deliveryLabel(done)).toBe('Copied only');
  });

  it('finds rows by their locale time even when the text does not hold it', () => {
    const list = rows([{ rec: recording('r1'), record: { id: 'r1', request: {} as never, job: said('no digits here') } }]);
    const minute = at.toLocaleTimeString().slice(0, 4);
    expect(filterRows(list, 'all', minute)).toHaveLength(1);
    expect(filterRows(list, 'all', 'absent words')).toHaveLength(0);
  });

  it('labels work in progress by the job, then by the mode', () => {
    const queued = rows([{ rec: recording('r1'), record: { id: 'r1', request: {} as never, job: job('q', { state: 'queued' }) }, working: true }]);
    expect(workingLabel(queued[0])).toBe('Transcription queued…');
    expect(needsAttention(queued[0])).toBe(false);
    const pending = rows([
      {
        rec: recording('r2'),
        record: { id: 'r2', request: {} as never, job: said('x') },
        working: true,
        mode: { status: 'pending', attempt: { state: { state: 'pending' }, profile: { id: 'p', name: 'Email', kind: 'super' } } },
      },
    ]);
    expect(workingLabel(pending[0])).toBe('Email polishing…');
  });

  it('counts interrupted and never-sent recordings as needing attention', () => {
    const list = rows([
      { rec: recording('r1', 'en', at, 'interrupted'), record: { id: 'r1', request: {} as never, job: said('part') } },
      { rec: recording('r2') },
    ]);
    expect(list.map(needsAttention)).toEqual([true, true]);
  });

  it.each([
    ['the newest success', [said('a', 'old', 1)], said('b', 'new', 2), 'new'],
    ['an earlier success under a later failure', [said('a', 'old', 1)], failed('f', 5), 'old'],
    ['the later update of two made at once', [said('a', 'first', 3), { ...said('b', 'second', 3), updated_at_ms: 9 }], failed(), 'second'],
    ['the earlier of two alike', [said('a', 'first', 3), said('b', 'second', 3)], said('c', 'current', 3), 'first'],
    ['nothing when no job succeeded', [failed('f1', 1)], failed('f2', 2), undefined],
  ] as const)('takes %s as the latest successful job', (_, history, current, expected) => {
    expect(latestSuccessfulJob({ id: 'r', request: {} as never, job: current, history: [...history] })?.id).toBe(expected);
  });

  it('reuses unchanged row records so their views do not redraw', () => {
    const rec = recording('r1');
    const record: SavedAttempt = { id: 'r1', request: {} as never, job: said('x') };
    const saved = new Map([['r1', record]]);
    const first = deriveRows([rec], saved, {}, new Map(), []);
    const again = deriveRows([rec], saved, {}, new Map(), first);
    expect(again[0]).toBe(first[0]);
    // A new recording above moves every row down one place; each is still found by its id.
    const shifted = deriveRows([recording('r0'), rec], saved, {}, new Map(), first);
    expect(shifted[1]).toBe(first[0]);
    const busy = deriveRows([rec], saved, { r1: true }, new Map(), first);
    expect(busy[0]).not.toBe(first[0]);
  });

  it('groups by day in list order', () => {
    const now = new Date(2026, 11, 13, 18);
    const list = rows([
      { rec: recording('a', 'en', new Date(2026, 11, 13, 9)) },
      { rec: recording('b', 'en', new Date(2026, 11, 12, 22)) },
      { rec: recording('c', 'en', new Date(2026, 11, 12, 8)) },
    ]);
    expect(groupRows(list, now).map((g) => [g.label, g.rows.map((r) => r.recording.id)])).toEqual([
      ['Today', ['a']],
      ['Yesterday', ['b', 'c']],
    ]);
  });
});

describe('the drawn window of the history', () => {
  // Headings (34 px) and rows (92 px) as the list lays them out.
  const items = Array.from({ length: 200 }, (_, i) => ({ top: i * 92 + Math.floor(i / 7) * 34 }));
  const inView = (from: number, to: number) => items.filter((i) => i.top + rowHeight >= from && i.top <= to);
  it.each([
    [-600, 1360],
    [0, 0],
    [5000, 6200],
    [18_000, 40_000],
    [-5000, -4000],
  ])('holds every item overlapping %i..%i', (from, to) => {
    const drawn = itemsBetween(items, from, to);
    expect(drawn).toEqual(expect.arrayContaining(inView(from, to)));
    expect(drawn.length - inView(from, to).length).toBeLessThanOrEqual(1);
  });
});
