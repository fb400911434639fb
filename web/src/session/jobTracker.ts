// The page's record of every recording sent for transcription: the request is written before it is
// sent, the job is followed by the shell's events and by polling, and a succeeded job never goes
// back or changes its raw transcript.
import { callCommand, listenEvent } from '../bridge';
import { JobsApi, type Job, type TranscriptionRequest } from '../service/client';
import { AttemptStore } from '../service/pageStores';
import type { SavedCapture } from './captureAdapter';
import { readOrNothing } from '../decode';
import { job as decodeJob, type SavedAttempt } from '../replies';

export type { SavedAttempt } from '../replies';

export type JobChange = (recordingId: string, job: Job | undefined, errorCode: string | undefined) => void;

export interface JobTrackerDeps {
  load(): Promise<SavedAttempt[]>;
  save(record: SavedAttempt): Promise<void>;
  forget(id: string): Promise<void>;
  upload(recording: SavedCapture, audio: () => Promise<Blob>): Promise<void>;
  submit(request: TranscriptionRequest): Promise<Job>;
  get(jobId: string): Promise<Job>;
  cancelRetries(jobId: string): Promise<Job>;
  pollInterval?: () => number;
}

export const unavailableCode = 'backend_or_storage_unavailable';

export const defaultJobTrackerDeps: JobTrackerDeps = {
  async load() {
    const own = await AttemptStore.list();
    const known = new Set(own.map((r) => r.id));
    const shell = await callCommand('saved_attempts');
    return [...own, ...(shell ?? []).filter((r) => !known.has(r.id))];
  },
  save: (record) => AttemptStore.put(record),
  forget: (id) => AttemptStore.remove(id),
  async upload(recording) {
    await callCommand('capture_import', { id: recording.id });
  },
  submit: (request) => JobsApi.submit(request),
  get: (jobId) => JobsApi.get(jobId),
  cancelRetries: (jobId) => JobsApi.cancelRetries(jobId),
};

const copy = <T>(value: T): T => structuredClone(value);

// A kept record is frozen through, so readers share it instead of copying it on every read.
function frozen<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const field of Object.values(value)) frozen(field);
  }
  return value;
}

export function isActiveJob(job: Job | undefined): boolean {
  return job?.status.state === 'queued' || job?.status.state === 'transcribing';
}

function rawText(job: Job): string | undefined {
  return job.status.state === 'succeeded' ? job.status.result?.transcript?.raw_text : undefined;
}

// Throws "stale_job" or "raw_changed" when the job cannot belong to or replace the record's.
export function validateJob(record: SavedAttempt, job: Job): void {
  if (job.request?.recording_id !== record.id || job.request.idempotency_key !== record.request.idempotency_key) throw new Error('stale_job');
  if (record.job && record.job.id !== job.id) throw new Error('stale_job');
  if (job.status.state === 'succeeded' && typeof rawText(job) !== 'string') throw new Error('stale_job');
  if (record.job?.status.state === 'succeeded' && (job.status.state !== 'succeeded' || rawText(job) !== rawText(record.job))) throw new Error('raw_changed');
}

export class JobTracker {
  private readonly saved = new Map<string, SavedAttempt>();
  private readonly pendingWrites = new Map<string, SavedAttempt>();
  private readonly locks = new Map<string, Promise<unknown>>();
  private readonly deferred = new Map<string, Job>();
  private readonly cancelMarks = new Set<string>();
  // The success told while an older state of its record was still being written.
  private readonly toldEarly = new Map<string, Job>();
  private readonly listeners = new Set<() => void>();
  private readonly order: string[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private polling = false;
  private disposed = false;
  private unlisten: (() => void) | null = null;

  constructor(
    private readonly onChange: JobChange,
    private readonly deps: JobTrackerDeps = defaultJobTrackerDeps,
  ) {}

  async initialize(): Promise<void> {
    for (const record of await this.deps.load()) this.confirm(record, false);
    try {
      this.unlisten = await listenEvent('quorin-job-status', (payload) => {
        const job = readOrNothing(decodeJob, payload);
        if (job) void this.followEvent(job);
      });
    } catch {
      // Polling still follows the jobs.
    }
    this.schedule();
  }

  get busy(): boolean {
    return this.locks.size > 0 || this.pendingWrites.size > 0 || [...this.saved.values()].some((r) => isActiveJob(r.job));
  }

  // The same object until the record changes.
  get(id: string): SavedAttempt | undefined {
    return this.saved.get(id);
  }

  list(): SavedAttempt[] {
    return this.order.flatMap((id) => (this.saved.has(id) ? [this.saved.get(id)!] : []));
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  hasCompletedCommand(key: string): boolean {
    for (const record of this.saved.values()) {
      if (record.job && record.request.idempotency_key === key) return true;
      if (record.history?.some((job) => job.request.idempotency_key === key)) return true;
    }
    return false;
  }

  run(recording: SavedCapture, options: Record<string, unknown> | null, audio: () => Promise<Blob>, key: string): Promise<void> {
    const running = this.locks.get(recording.id);
    if (running) return running as Promise<void>;
    return this.locked(recording.id, () => this.execute(recording, options, audio, key));
  }

  async cancel(id: string): Promise<void> {
    this.cancelMarks.add(id);
    await this.locks.get(id)?.catch(() => {});
    await this.locked(id, async () => {
      const record = this.saved.get(id);
      if (!record?.job || !isActiveJob(record.job) || record.job.recovery?.canceled) return;
      const job = await this.deps.cancelRetries(record.job.id);
      await this.adopt(record, job);
    });
  }

  async updateJob(job: Job): Promise<void> {
    const record = [...this.saved.values()].find((r) => r.job?.id === job.id);
    if (!record) return;
    validateJob(record, job);
    try {
      await this.remember({ ...copy(record), job: copy(job) });
    } finally {
      this.schedule();
    }
    this.report(record.id, job);
  }

  async forget(id: string): Promise<void> {
    await this.locks.get(id)?.catch(() => {});
    await this.deps.forget(id);
    this.saved.delete(id);
    this.pendingWrites.delete(id);
    this.deferred.delete(id);
    this.cancelMarks.delete(id);
    this.toldEarly.delete(id);
    const at = this.order.indexOf(id);
    if (at >= 0) this.order.splice(at, 1);
    this.notify();
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.listeners.clear();
    this.unlisten?.();
  }

  private locked<T>(id: string, work: () => Promise<T>): Promise<T> {
    const running = work().finally(() => {
      if (this.locks.get(id) === running) this.locks.delete(id);
      this.schedule();
    });
    this.locks.set(id, running);
    return running;
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch {
        // A listener's failure does not stop the others.
      }
    }
  }

  private report(id: string, job: Job | undefined, code?: string): void {
    if (this.disposed) return;
    // Nothing older than a success told early is told after it: not the success again, not an
    // older state whose write ended later, not the failure of a write the next poll retries.
    const told = this.toldEarly.get(id);
    if (told && (!job || (job.id === told.id && job.updated_at_ms <= told.updated_at_ms))) return;
    this.onChange(id, job && copy(job), code);
  }

  // A success that comes while an older state of the record is being written is told at once, as
  // any success is told before it is written; it is written once the record is free. The record
  // must already hold the job: a success that overtook the request's answer waits for it.
  private tellEarly(id: string, job: Job): void {
    if (job.status.state !== 'succeeded' || this.toldEarly.has(id) || this.disposed) return;
    const record = this.pendingWrites.get(id) ?? this.saved.get(id);
    if (record?.job?.id !== job.id) return;
    try {
      validateJob(record, job);
    } catch {
      return;
    }
    this.onChange(id, copy(job), undefined);
    this.toldEarly.set(id, copy(job));
  }

  private confirm(record: SavedAttempt, notify = true): void {
    if (!this.saved.has(record.id) && !this.order.includes(record.id)) this.order.push(record.id);
    this.saved.set(record.id, frozen(copy(record)));
    this.pendingWrites.delete(record.id);
    if (notify) this.notify();
  }

  // Every write: pending first, durable, then confirmed.
  private async remember(record: SavedAttempt): Promise<void> {
    this.pendingWrites.set(record.id, copy(record));
    if (!this.order.includes(record.id)) this.order.push(record.id);
    await this.deps.save(copy(record));
    this.confirm(record);
  }

  private async adopt(record: SavedAttempt, job: Job): Promise<void> {
    validateJob(record, job);
    const next = { ...copy(record), job };
    if (job.status.state !== 'succeeded') {
      await this.remember(next);
      this.report(record.id, job);
      return;
    }
    await this.reportThenRemember(next);
  }

  // Delivery must not wait for the page's store: a success is told first, then written; a write
  // that fails stays pending for the next poll.
  private async reportThenRemember(next: SavedAttempt & { job: Job }): Promise<void> {
    this.saved.set(next.id, frozen(copy(next)));
    this.notify();
    this.report(next.id, next.job);
    await this.remember(next).catch(() => {});
  }

  private async execute(recording: SavedCapture, options: Record<string, unknown> | null, audio: () => Promise<Blob>, key: string): Promise<void> {
    const id = recording.id;
    this.toldEarly.delete(id);
    try {
      if (this.disposed) return;
      const pending = this.pendingWrites.get(id);
      if (pending) await this.remember(pending);
      const record = this.saved.get(id);
      if (record?.job && isActiveJob(record.job)) {
        await this.adopt(record, await this.deps.get(record.job.id));
        return;
      }
      if (this.hasCompletedCommand(key)) {
        this.report(id, record?.job);
        return;
      }
      const unsent = record !== undefined && record.job === undefined;
      if (options === null && !unsent) {
        this.report(id, undefined);
        return;
      }
      if (record?.job) this.cancelMarks.delete(id);
      const next: SavedAttempt = unsent
        ? copy(record)
        : {
            id,
            request: {
              recording_id: id,
              idempotency_key: key,
              options: { ...copy(options!), cleanup: { mode: 'off' } },
              ...(record?.job ? { retry_of_job_id: record.job.id } : {}),
            },
            ...(record?.job || record?.history?.length ? { history: [...(record?.history ?? []), ...(record?.job ? [record.job] : [])] } : {}),
          };
      // The request is durable before it is sent; handing the audio to the service need not wait for it.
      await Promise.all([this.remember(next), this.deps.upload(recording, audio)]);
      if (this.disposed || this.cancelMarks.has(id)) return;
      const job = await this.deps.submit(next.request);
      // A faster service may have told a newer state while the answer was on its way: that one is
      // taken, and the older one is neither written nor told.
      const told = this.deferred.get(id);
      await this.adopt(this.saved.get(id)!, told?.id === job.id && told.updated_at_ms > job.updated_at_ms ? told : job);
    } catch {
      this.report(id, undefined, unavailableCode);
    }
  }

  private async followEvent(job: Job): Promise<void> {
    if (this.disposed || !job?.request) return;
    const id = job.request.recording_id;
    const running = this.locks.get(id);
    if (running) {
      const kept = this.deferred.get(id);
      if (kept && kept.updated_at_ms > job.updated_at_ms) return;
      this.deferred.set(id, job);
      this.tellEarly(id, job);
      if (kept) return;
      await running.catch(() => {});
      const next = this.deferred.get(id);
      this.deferred.delete(id);
      if (next) await this.followEvent(next);
      return;
    }
    const record = this.saved.get(id);
    if (!record?.job || job.updated_at_ms < record.job.updated_at_ms) return;
    if (JSON.stringify(job) === JSON.stringify(record.job)) return;
    await this.locked(id, async () => {
      const current = this.saved.get(id);
      if (!current) return;
      try {
        validateJob(current, job);
      } catch {
        return;
      }
      const next = { ...copy(current), job: copy(job) };
      if (job.status.state === 'succeeded') return this.reportThenRemember(next);
      try {
        await this.remember(next);
        this.report(id, job);
      } catch {
        // The pending write is retried by the next poll.
      }
    });
  }

  // Polls only while a job is in flight or a write waits for its retry: anything else changes only
  // through this page, which schedules again when it does.
  private schedule(): void {
    if (this.disposed || this.polling) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const active = [...this.saved.values()].some((r) => isActiveJob(r.job));
    if (!active && this.pendingWrites.size === 0) return;
    const interval = this.deps.pollInterval?.() ?? (active ? 150 : 1000);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.poll();
    }, interval);
  }

  private async poll(): Promise<void> {
    if (this.polling || this.disposed) return;
    this.polling = true;
    try {
      for (const id of [...this.order]) {
        if (this.disposed) return;
        if (this.locks.has(id)) continue;
        const pending = this.pendingWrites.get(id);
        const record = this.saved.get(id);
        if (!pending && !isActiveJob(record?.job)) continue;
        await this.locked(id, async () => {
          try {
            if (pending) {
              await this.remember(pending);
              this.report(id, pending.job);
              return;
            }
            let job = await this.deps.get(record!.job!.id);
            if (this.cancelMarks.has(id) && isActiveJob(job) && !job.recovery?.canceled) job = await this.deps.cancelRetries(job.id);
            await this.adopt(this.saved.get(id)!, job);
          } catch {
            this.report(id, undefined, unavailableCode);
          }
        });
      }
    } finally {
      this.polling = false;
      this.schedule();
    }
  }
}
