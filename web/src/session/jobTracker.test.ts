import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Job } from '../service/client';
import { capture, cloudOptions, FakeDesktop } from '../test/desktop';
import { flush } from '../test/fakes';
import { JobTracker, type SavedAttempt } from './jobTracker';

const rec = '1b4e28ba-2fa1-41d2-883f-0016d3cca427';
const key = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const jobId = '6fa459ea-ee8a-4ca4-894e-db77e160355e';

let desk: FakeDesktop;
let tracker: JobTracker;
let reports: [string, string | undefined, string | undefined][];
let failSaves = 0;
let saveGate: (() => Promise<void>) | null = null;

// The page store's writes from the `from`-th on wait for the returned release.
function holdSaves(from = 1): () => void {
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  let writes = 0;
  saveGate = async () => {
    if (++writes >= from) await held;
  };
  return release;
}

function job(state: Job['status']['state'], changes: Partial<Job> = {}, raw = 'Hello.'): Job {
  const status = (
    state === 'succeeded'
      ? { state, result: { transcript: { raw_text: raw } } }
      : state === 'failed'
        ? { state, error: { code: 'provider_failed', message: 'Failed.' } }
        : { state }
  ) as Job['status'];
  return { id: jobId, request: { recording_id: rec, idempotency_key: key, options: {} }, created_at_ms: 1, updated_at_ms: 10, status, ...changes };
}

async function open(records: SavedAttempt[] = []): Promise<void> {
  for (const r of records) desk.attempts.set(r.id, r);
  const deps = desk.trackerDeps();
  tracker = new JobTracker((id, j, code) => reports.push([id, j?.status.state, code]), {
    ...deps,
    save: async (record) => {
      await saveGate?.();
      if (failSaves > 0) {
        failSaves -= 1;
        throw new Error('Could not save the transcription request in this browser. Audio has not been deleted.');
      }
      await deps.save(record);
    },
  });
  await tracker.initialize();
}

const run = (k = key, options: Record<string, unknown> | null = cloudOptions()) => tracker.run(capture(rec, 640), options, async () => new Blob(), k);
const submitted = () => desk.service.sent('POST', /\/transcriptions$/) as { data: Record<string, unknown> }[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  desk = new FakeDesktop();
  reports = [];
  failSaves = 0;
  saveGate = null;
});
afterEach(() => {
  tracker.dispose();
  vi.useRealTimers();
});

describe('job tracker', () => {
  it('follows a queued job instead of submitting again', async () => {
    desk.jobs.set(jobId, job('transcribing'));
    await open([{ id: rec, request: job('queued').request, job: job('queued') }]);
    await run('0f8fad5b-d9cb-469f-a165-70867728950e');
    expect(submitted()).toHaveLength(0);
    expect(reports).toEqual([[rec, 'transcribing', undefined]]);
  });

  it('submits nothing for a key that already has a job, in the record or its history', async () => {
    await open([
      {
        id: rec,
        request: { ...job('failed').request, idempotency_key: 'b' },
        job: { ...job('failed'), request: { ...job('failed').request, idempotency_key: 'b' } },
        history: [job('failed', { id: 'x' })],
      },
    ]);
    await run(key);
    expect(submitted()).toHaveLength(0);
    expect(reports).toEqual([[rec, 'failed', undefined]]);
  });

  it('resends a recorded request that was never admitted, with its own key, even without options', async () => {
    await open([{ id: rec, request: { recording_id: rec, idempotency_key: key, options: { selection: 'kept' } } }]);
    await run('0f8fad5b-d9cb-469f-a165-70867728950e', null);
    expect(submitted().map((b) => b.data)).toEqual([{ recording_id: rec, idempotency_key: key, options: { selection: 'kept' } }]);
  });

  it('retries a failed job with a new key, moving it into history', async () => {
    await open([{ id: rec, request: job('failed').request, job: job('failed') }]);
    const retryKey = '0f8fad5b-d9cb-469f-a165-70867728950e';
    await run(retryKey);
    expect(submitted()[0].data).toMatchObject({ idempotency_key: retryKey, retry_of_job_id: jobId, options: { cleanup: { mode: 'off' } } });
    const record = tracker.get(rec)!;
    expect(record.history?.map((j) => j.id)).toEqual([jobId]);
    expect(record.job?.status.state).toBe('queued');
    // Readers share the kept record until it changes.
    expect(tracker.get(rec)).toBe(record);
    expect(tracker.list()).toEqual([record]);
    expect(tracker.list()[0]).toBe(record);
    expect(Object.isFrozen(record.job?.status)).toBe(true);
  });

  it('ignores older or identical events, and tells a success that arrives during an operation at once and nothing older after it', async () => {
    await open([{ id: rec, request: job('queued').request, job: job('queued') }]);
    desk.shell.emit('quorin-job-status', job('transcribing', { updated_at_ms: 5 }));
    desk.shell.emit('quorin-job-status', job('queued'));
    await flush();
    expect(reports).toEqual([]);

    let release!: () => void;
    desk.service.route(
      'GET',
      '/api/v1/jobs/[0-9a-f-]+',
      () => new Promise((resolve) => (release = () => resolve({ status: 200, body: { api_version: '1', data: job('queued', { updated_at_ms: 11 }) } }))),
    );
    const running = run();
    await flush();
    desk.shell.emit('quorin-job-status', job('transcribing', { updated_at_ms: 20 }));
    desk.shell.emit('quorin-job-status', job('succeeded', { updated_at_ms: 30 }));
    await flush();
    expect(reports).toEqual([[rec, 'succeeded', undefined]]);
    release();
    await running;
    await flush();
    expect(reports).toEqual([[rec, 'succeeded', undefined]]);
    expect(tracker.get(rec)?.job?.status.state).toBe('succeeded');
  });

  it('tells a success while the older state before it is still being written, and writes the success after it', async () => {
    await open([{ id: rec, request: job('queued').request, job: job('queued') }]);
    const release = holdSaves();
    desk.shell.emit('quorin-job-status', job('transcribing', { updated_at_ms: 20 }));
    await flush();
    desk.shell.emit('quorin-job-status', job('succeeded', { updated_at_ms: 30 }));
    await flush();
    expect(reports).toEqual([[rec, 'succeeded', undefined]]);
    expect(desk.attempts.get(rec)?.job?.status.state).toBe('queued');
    release();
    await flush();
    expect(reports).toEqual([[rec, 'succeeded', undefined]]);
    expect(desk.attempts.get(rec)?.job?.status.state).toBe('succeeded');
    expect(tracker.get(rec)?.job?.status.state).toBe('succeeded');
    // What comes after the success is told again.
    desk.shell.emit('quorin-job-status', job('succeeded', { updated_at_ms: 40 }));
    await flush();
    expect(reports).toEqual([
      [rec, 'succeeded', undefined],
      [rec, 'succeeded', undefined],
    ]);
    expect(tracker.get(rec)?.job?.updated_at_ms).toBe(40);
  });

  it('takes a success told while its request was answered, and tells it before the page store has written it', async () => {
    await open();
    let answer!: () => void;
    desk.service.route('POST', '/api/v1/transcriptions', (init) => {
      const queued = job('queued', { request: JSON.parse(init.body as string).data });
      return new Promise((resolve) => (answer = () => resolve({ status: 202, body: { api_version: '1', data: queued } })));
    });
    const release = holdSaves(2);
    const running = run();
    await flush();
    desk.shell.emit('quorin-job-status', job('succeeded', { updated_at_ms: 30 }));
    await flush();
    expect(reports).toEqual([]);
    answer();
    await flush();
    expect(reports).toEqual([[rec, 'succeeded', undefined]]);
    expect(desk.attempts.get(rec)?.job).toBeUndefined();
    release();
    await running;
    await flush();
    expect(reports).toEqual([[rec, 'succeeded', undefined]]);
    expect(desk.attempts.get(rec)?.job?.status.state).toBe('succeeded');
  });

  it.each([
    ['a succeeded job going back to transcribing', job('transcribing', { updated_at_ms: 20 })],
    ['a changed raw transcript', job('succeeded', { updated_at_ms: 20 }, 'Other.')],
  ])('refuses %s', async (_, update) => {
    await open([{ id: rec, request: job('succeeded').request, job: job('succeeded') }]);
    desk.shell.emit('quorin-job-status', update);
    await flush();
    expect(reports).toEqual([]);
    expect(tracker.get(rec)?.job?.status).toEqual(job('succeeded').status);
    await expect(tracker.updateJob(update)).rejects.toThrow('raw_changed');
  });

  it('polls only while a job is in flight: an idle page keeps no timer', async () => {
    await open([{ id: rec, request: job('succeeded').request, job: job('succeeded') }]);
    expect(vi.getTimerCount()).toBe(0);
    tracker.dispose();
    desk.jobs.set(jobId, job('transcribing'));
    await open([{ id: rec, request: job('transcribing').request, job: job('transcribing') }]);
    expect(vi.getTimerCount()).toBe(1);
    desk.jobs.set(jobId, job('succeeded', { updated_at_ms: 20 }));
    await vi.advanceTimersByTimeAsync(150);
    await flush();
    expect(reports.at(-1)).toEqual([rec, 'succeeded', undefined]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps a write the page store refused pending, and flushes it once the store accepts', async () => {
    await open();
    failSaves = 1;
    await run();
    expect(reports).toEqual([[rec, undefined, 'backend_or_storage_unavailable']]);
    expect(tracker.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(reports.at(-1)).toEqual([rec, undefined, undefined]);
    expect(desk.attempts.get(rec)?.request.idempotency_key).toBe(key);
  });

  it('hands the audio over while the request is written, and sends the request only once it is durable', async () => {
    await open();
    const release = holdSaves();
    const running = run();
    await flush();
    expect(desk.shell.named('capture_import')).toEqual([{ id: rec }]);
    expect(submitted()).toHaveLength(0);
    release();
    await running;
    expect(submitted()).toHaveLength(1);
    expect(desk.attempts.get(rec)?.request.idempotency_key).toBe(key);
  });

  it('asks to cancel retries now and on every poll until the job says canceled', async () => {
    desk.jobs.set(jobId, job('transcribing'));
    await open([{ id: rec, request: job('transcribing').request, job: job('transcribing') }]);
    desk.service.route('POST', '/api/v1/jobs/[0-9a-f-]+/cancel-retries', () => ({ status: 200, body: { api_version: '1', data: job('transcribing') } }));
    await tracker.cancel(rec);
    await vi.advanceTimersByTimeAsync(150);
    await flush();
    await vi.advanceTimersByTimeAsync(150);
    await flush();
    expect(desk.service.sent('POST', /cancel-retries$/)).toHaveLength(3);
    desk.service.route('POST', '/api/v1/jobs/[0-9a-f-]+/cancel-retries', () => {
      desk.jobs.set(jobId, job('transcribing', { recovery: { canceled: true } }));
      return { status: 200, body: { api_version: '1', data: desk.jobs.get(jobId) } };
    });
    for (let i = 0; i < 3; i += 1) {
      await vi.advanceTimersByTimeAsync(150);
      await flush();
    }
    expect(desk.service.sent('POST', /cancel-retries$/)).toHaveLength(4);
  });

  it('imports but does not submit a recording cancelled before submission', async () => {
    await open();
    let imported!: () => void;
    desk.shell.on('capture_import', () => new Promise((resolve) => (imported = () => resolve(null))));
    const running = run();
    await flush();
    const cancel = tracker.cancel(rec);
    imported();
    await running;
    await cancel;
    expect(desk.shell.named('capture_import')).toHaveLength(1);
    expect(submitted()).toHaveLength(0);
    expect(tracker.get(rec)?.job).toBeUndefined();
  });
});
