// The one owner of every dictation of this page: takes session commands, drives the native
// recorder, hands saved recordings to the job tracker, follows the job, starts the delivery and
// publishes every change as a snapshot. Its parts: the answers to commands (commandAnswers), the
// published state (snapshots), earlier dictations still being transcribed (detached) and the
// discarded recordings still to delete (discards).
import { reserveSessionStart } from '../service/pageStores';
import type { Job } from '../service/client';
import { NativeCaptureAdapter, type SavedCapture } from './captureAdapter';
import { deliverFinishedJob, jobProgress, LivePreview, type DeliveryResult } from './delivery';
import { CommandAnswers, type Ack } from './commandAnswers';
import { DetachedDictations } from './detached';
import { DiscardQueue } from './discards';
import { isActiveJob, JobTracker, type JobTrackerDeps } from './jobTracker';
import {
  isCode,
  isSettledState,
  newIdentifier,
  type SessionAck,
  type SessionAction,
  type SessionCommand,
  type SessionSnapshot,
  type SessionState,
} from './messages';
import { Signal } from './signal';
import { SessionSnapshots, type SessionMessage } from './snapshots';

export { discardAttempts } from './discards';

export interface SettingsAnswer {
  language: string;
  loading: boolean;
  options: Record<string, unknown> | null;
}

export interface OwnerDeps {
  settings: () => SettingsAnswer;
  capture?: NativeCaptureAdapter;
  tracker?: JobTrackerDeps;
  reserve?: (id: string) => Promise<boolean>;
  deliver?: (job: Job, stillWanted: () => boolean) => Promise<DeliveryResult>;
  now?: () => number;
}

const deliveryFailed: DeliveryResult = {
  copied: false,
  pasted: false,
  message: 'Text is saved. Automatic delivery failed; use Copy on the transcript.',
};

declare global {
  var quorinCanDeleteHistory: (() => boolean) | undefined;
}

const copy = <T>(value: T): T => structuredClone(value);
const capturePhase = (state: SessionState) => state === 'requesting' || state === 'capturing' || state === 'saving';

export class SessionOwner {
  readonly capture: NativeCaptureAdapter;
  readonly jobs: JobTracker;
  readonly recorder: { capture: NativeCaptureAdapter; start: () => Promise<SessionAck>; stop: () => Promise<SessionAck> };
  private readonly snapshots: SessionSnapshots;
  private readonly answers = new CommandAnswers();
  private settingsInUse: SettingsAnswer | null = null;
  private generation = 0;
  private canceled = false;
  private discarding = false;
  private opened = false;
  private liveSession: string | null = null;
  private autoKey: string | null = null;
  private readonly waitingForSettings = new Map<string, { key: string; metadata?: SavedCapture }>();
  private readonly submitting = new Set<string>();
  private readonly processing = new Set<string>();
  private readonly delivered = new Set<string>();
  private readonly queuedStarts = new Map<string, boolean>();
  private stopTask: Promise<void> | null = null;
  private levelSequence = 0;
  private previewText = '';
  private deliveryResult: DeliveryResult | null = null;
  private ready = false;
  private readonly previewChanged = new Signal();
  private readonly deliveryChanged = new Signal();
  // Work that outlives the current session.
  private readonly detached = new DetachedDictations();
  private readonly discards: DiscardQueue;
  private readonly previewWorker: LivePreview;
  private readonly reserve: (id: string) => Promise<boolean>;
  private readonly deliverJob: (job: Job, stillWanted: () => boolean) => Promise<DeliveryResult>;
  private readonly now: () => number;
  private readonly unsubscribeCapture: () => void;

  private constructor(private readonly deps: OwnerDeps) {
    this.snapshots = new SessionSnapshots((c) => !this.canceled && this.willSubmit(c.session_id));
    this.capture = deps.capture ?? new NativeCaptureAdapter();
    this.reserve = deps.reserve ?? reserveSessionStart;
    this.deliverJob = deps.deliver ?? ((job, wanted) => deliverFinishedJob(job, wanted));
    this.now = deps.now ?? Date.now;
    this.discards = new DiscardQueue(
      async (id) => {
        await this.capture.deleteRecording(id);
        await this.jobs.forget(id);
      },
      (id) => {
        const c = this.current;
        if (c.session_id === id && c.state === 'canceled' && c.audio_saved) this.publish('canceled', { audio_saved: false }, true);
      },
      this.now,
    );
    this.previewWorker = new LivePreview((text) => {
      this.previewText = text;
      this.previewChanged.tell();
    });
    this.jobs = new JobTracker((id, job, code) => this.onJobChange(id, job, code), deps.tracker);
    const offChange = this.capture.subscribe(() => this.onCaptureChange());
    const offLevel = this.capture.subscribeLevel((rms, peak) => this.onLevel(rms, peak));
    this.unsubscribeCapture = () => {
      offChange();
      offLevel();
    };
    this.recorder = {
      capture: this.capture,
      start: () => this.dispatch(this.command('start', newIdentifier())),
      stop: () => this.dispatch(this.command('stop', this.current.session_id ?? newIdentifier())),
    };
    globalThis.quorinCanDeleteHistory = () => this.canDeleteHistory();
  }

  // A new owner, loaded and ready; the page keeps exactly one (see `openSessionOwner`).
  static async open(deps: OwnerDeps): Promise<SessionOwner> {
    const owner = SessionOwner.build(deps);
    await owner.load();
    return owner;
  }

  // An owner that answers "owner_unavailable" until `load` has finished.
  static build(deps: OwnerDeps): SessionOwner {
    return new SessionOwner(deps);
  }

  async load(): Promise<void> {
    try {
      await this.jobs.initialize();
      const newest = (await this.capture.list()).find((r) => r.byte_length > 0);
      if (newest) {
        this.snapshots.restore({ session_id: newest.id, state: 'saved', audio_saved: true });
        const job = this.jobs.get(newest.id)?.job;
        if (job) this.followJob(newest.id, job, true);
      }
      this.ready = true;
    } catch (error) {
      this.jobs.dispose();
      this.unsubscribeCapture();
      this.capture.dispose();
      throw error;
    }
  }

  // The same object until the session's state changes.
  get snapshot(): SessionSnapshot {
    return this.snapshots.presented;
  }

  get preview(): string {
    return this.previewText;
  }

  // The same object until the next delivery.
  get delivery(): DeliveryResult | null {
    return this.deliveryResult;
  }

  get waiting(): number {
    return this.detached.waiting;
  }

  get transcriptionReady(): boolean {
    return this.ready && this.deps.settings().options !== null;
  }

  subscribe(listener: (message: SessionMessage) => void): () => void {
    return this.snapshots.messages.subscribe(listener);
  }

  subscribePreview(listener: () => void): () => void {
    return this.previewChanged.subscribe(listener);
  }

  subscribeDelivery(listener: () => void): () => void {
    return this.deliveryChanged.subscribe(listener);
  }

  subscribeWaiting(listener: () => void): () => void {
    return this.detached.changed.subscribe(listener);
  }

  command(action: SessionAction, sessionId: string | null): SessionCommand {
    return { version: 1, kind: 'command', epoch: this.current.epoch, command_id: newIdentifier(), action, session_id: sessionId };
  }

  // ---- Commands ----

  dispatch(command: SessionCommand | string): Promise<SessionAck> {
    return this.answers.answer(this.current.epoch, command, (c, ack) => this.decide(c, ack));
  }

  private get current(): SessionSnapshot {
    return this.snapshots.current;
  }

  private async decide(c: SessionCommand, ack: Ack): Promise<SessionAck> {
    if (!this.ready) return ack('rejected', 'owner_unavailable');
    const sessionId = c.session_id!;
    switch (c.action) {
      case 'snapshot':
        this.snapshots.repeat();
        return ack('accepted');
      case 'start':
        return this.start(sessionId, c.command_id, ack);
      case 'retry':
        if (isSettledState(this.current.state) && this.submitting.size === 0 && this.processing.size === 0 && !this.stopTask) {
          if (this.jobs.hasCompletedCommand(c.command_id)) return ack('duplicate');
          this.retry(sessionId, c.command_id);
          return ack('accepted');
        }
        break;
      case 'stop':
      case 'cancel':
        if (this.queuedStarts.has(sessionId)) {
          this.queuedStarts.set(sessionId, true);
          return ack('accepted');
        }
    }
    if (sessionId !== this.current.session_id) return ack('rejected', 'stale_session');
    if (c.action === 'stop' || c.action === 'cancel') {
      this.stopOrCancel(c.action, sessionId);
      return ack('accepted');
    }
    return ack('rejected', 'busy');
  }

  private async start(id: string, key: string, ack: Ack): Promise<SessionAck> {
    if (this.queuedStarts.has(id)) return ack('duplicate');
    if (this.stopTask) {
      this.queuedStarts.set(id, false);
      await this.stopTask.catch(() => {});
      const stopped = this.queuedStarts.get(id);
      this.queuedStarts.delete(id);
      if (stopped) return ack('rejected', 'canceled');
    }
    if (capturePhase(this.current.state) || this.capture.snapshot.state !== 'idle' || this.stopTask) return ack('rejected', 'busy');
    this.detach();
    this.settingsInUse = copy(this.deps.settings());
    if (this.settingsInUse.loading) this.waitingForSettings.set(id, { key });
    this.generation += 1;
    this.canceled = this.discarding = this.opened = false;
    this.levelSequence = 0;
    this.autoKey = key;
    this.liveSession = id;
    this.deliveryResult = null;
    this.previewText = '';
    this.deliveryChanged.tell();
    this.previewChanged.tell();
    this.publish('requesting', { session_id: id, job_id: null, audio_saved: false }, true);
    void this.startCapture(id, this.generation);
    return ack('accepted');
  }

  private isCurrent(id: string, generation: number): boolean {
    return this.current.session_id === id && this.generation === generation;
  }

  private async startCapture(id: string, generation: number): Promise<void> {
    try {
      // Both must answer before the recorder starts, but neither needs the other's answer: asked
      // together they cost one round trip of the busy page thread instead of two. An id that
      // already has a recording is refused either way, so reserving it too changes nothing.
      const [existing, reserved] = await Promise.all([this.capture.store.get(id), this.reserve(id)]);
      if (!this.isCurrent(id, generation)) return;
      if (existing || !reserved) {
        this.fail('session_exists', (existing?.byte_length ?? 0) > 0);
        return;
      }
      await this.capture.start(this.settingsInUse!.language, id);
      if (this.current.session_id === id && this.capture.snapshot.state === 'idle' && this.current.state === 'requesting') this.fail('capture_failed');
    } catch {
      if (this.current.session_id === id) this.fail('storage_failed');
    }
  }

  private stopOrCancel(action: 'stop' | 'cancel', id: string): void {
    const state = this.current.state;
    if ((state === 'success' || state === 'saved' || state === 'error' || state === 'canceled') && !this.submitting.has(id)) return;
    if (action === 'stop' && this.warming()) this.publish('capturing', {});
    if (action === 'cancel' || this.current.state === 'requesting') {
      this.canceled = true;
      this.waitingForSettings.delete(id);
    }
    if (action === 'cancel') this.discarding = true;
    const now = this.current.state;
    if (now === 'requesting') {
      this.generation += 1;
      this.opened = false;
      this.capture.stop();
      this.publish('canceled', {});
      if (this.discarding) this.discards.queue(id);
    } else if (now === 'capturing' || now === 'saving') {
      void this.runStopTask();
    } else if (action === 'cancel' && (this.submitting.has(id) || now === 'queued' || now === 'transcribing')) {
      this.submitting.delete(id);
      this.processing.delete(id);
      this.generation += 1;
      this.publish('canceled', {}, true);
      this.jobs.cancel(id).catch(() => {});
      this.discards.queue(id);
    }
  }

  private warming(): boolean {
    return this.current.state === 'requesting' && this.opened && this.capture.snapshot.state === 'recording';
  }

  // Ends any open capture without transcribing it; the audio is kept.
  async stopAndDrain(): Promise<void> {
    if (this.warming()) this.publish('capturing', {});
    const state = this.current.state;
    if (state === 'requesting') {
      this.canceled = true;
      this.waitingForSettings.delete(this.current.session_id!);
      this.generation += 1;
      this.opened = false;
      this.capture.stop();
      this.publish('canceled', {});
    } else if (state === 'capturing' || state === 'saving') {
      this.canceled = true;
      await this.runStopTask().catch(() => {});
    }
    this.previewWorker.stop();
  }

  // ---- Capture ----

  private onCaptureChange(): void {
    const adapter = this.capture.snapshot;
    const state = this.current.state;
    const ended = adapter.state === 'stopping' || adapter.state === 'idle';
    if (adapter.state === 'recording' && state === 'requesting') this.opened = true;
    if (this.opened && ended && state === 'requesting') {
      this.publish('capturing', {});
      this.publish('saving', {});
      void this.runStopTask();
    } else if (adapter.state === 'recording' && state === 'requesting' && adapter.listening !== false) {
      this.publish('capturing', {});
      this.previewWorker.start(this.current.session_id!, this.settingsInUse?.options ?? null);
    } else if (adapter.state === 'recording' && state === 'capturing' && adapter.savedBytes && !this.current.audio_saved) {
      this.publish('capturing', { audio_saved: true });
    } else if (ended && state === 'capturing') {
      this.publish('saving', {});
      void this.runStopTask();
    }
  }

  private onLevel(rms: number, peak: number): void {
    if (this.current.state === 'capturing' && this.snapshots.level(this.levelSequence + 1, rms, peak)) this.levelSequence += 1;
  }

  private runStopTask(): Promise<void> {
    if (this.stopTask) return this.stopTask;
    const task = this.finishCapture().finally(() => {
      this.stopTask = null;
    });
    this.stopTask = task;
    return task;
  }

  private async finishCapture(): Promise<void> {
    const id = this.current.session_id!;
    const generation = this.generation;
    try {
      if (this.current.state === 'capturing') this.publish('saving', {});
      const drain = this.capture.stopAndDrain(!this.canceled);
      this.previewWorker.stop();
      await drain;
      const recording = await this.capture.store.get(id);
      if (!this.isCurrent(id, generation)) return;
      const audio = (recording?.byte_length ?? 0) > 0;
      if (this.capture.snapshot.error) {
        this.fail('capture_or_storage_failed', audio);
        return;
      }
      if (this.canceled) {
        this.waitingForSettings.delete(id);
        let deleted = false;
        if (this.discarding && !this.discards.hasUndo(id)) deleted = await this.discards.deleteNow(id);
        if (this.discarding && !deleted) this.discards.queue(id);
        if (this.current.session_id === id) this.publish('canceled', { audio_saved: audio && !deleted });
        return;
      }
      if (!audio || !recording) {
        // A tap too short to record a sample: it ends as a stop before the recorder listened does,
        // canceled rather than failed, and its empty capture leaves no entry in the history.
        this.canceled = true;
        this.waitingForSettings.delete(id);
        this.publish('canceled', { audio_saved: false });
        if (recording && !(await this.discards.deleteNow(id))) this.discards.queue(id);
        return;
      }
      const metadata = recording.capture_state === 'capturing' ? { ...recording, capture_state: 'interrupted' as const } : recording;
      this.publish('saved', { audio_saved: true });
      const waiting = this.waitingForSettings.get(id);
      if (waiting) {
        waiting.metadata = metadata;
        this.submitting.add(id);
      } else if (this.settingsInUse?.options) {
        void this.submit(metadata, this.autoKey!, this.settingsInUse);
      }
    } catch {
      if (this.current.session_id === id) this.fail('storage_failed');
    }
  }

  // ---- Settings and submission ----

  settingsLoaded(): void {
    const answer = this.deps.settings();
    if (answer.loading) return;
    for (const [id, entry] of [...this.waitingForSettings]) {
      this.waitingForSettings.delete(id);
      if (id === this.current.session_id && !this.canceled) {
        this.settingsInUse = copy(answer);
        if (this.current.state === 'capturing') this.previewWorker.start(id, answer.options);
      }
      if (!entry.metadata) continue;
      if (answer.options) {
        void this.submit(entry.metadata, entry.key, answer);
      } else {
        this.submitting.delete(id);
        this.settle(id);
        if (id === this.current.session_id && this.current.state === 'saved') this.publish('saved', {});
      }
    }
  }

  private async submit(metadata: SavedCapture, key: string, settings: SettingsAnswer): Promise<void> {
    const id = metadata.id;
    this.submitting.add(id);
    try {
      await this.jobs.run(metadata, settings.options ? copy(settings.options) : null, () => this.capture.exportRecording(id), key);
    } catch {
      // The tracker reports its own failures.
    } finally {
      this.submitting.delete(id);
    }
  }

  private retry(id: string, key: string): void {
    this.waitingForSettings.delete(id);
    this.settingsInUse = copy(this.deps.settings());
    this.liveSession = null;
    this.canceled = this.discarding = false;
    this.submitting.add(id);
    this.generation += 1;
    const generation = this.generation;
    void (async () => {
      try {
        const recording = await this.capture.store.get(id);
        if (this.generation !== generation) return;
        if (!recording || recording.byte_length <= 0) {
          this.publish('error', { session_id: id, job_id: null, audio_saved: false, error_code: 'audio_missing' }, true);
          return;
        }
        this.publish('saved', { session_id: id, job_id: null, audio_saved: true }, true);
        await this.submit(recording, key, this.settingsInUse!);
      } catch {
        if (this.generation === generation) this.publish('error', { session_id: id, job_id: null, audio_saved: false, error_code: 'storage_failed' }, true);
      } finally {
        this.submitting.delete(id);
      }
    })();
  }

  // ---- Jobs and delivery ----

  private onJobChange(id: string, job: Job | undefined, code: string | undefined): void {
    if (id !== this.current.session_id) {
      this.onDetachedJobChange(id, job, code);
      return;
    }
    if (this.canceled || capturePhase(this.current.state)) return;
    if (code) {
      this.fail(code);
      return;
    }
    if (!job || (this.processing.has(id) && this.delivered.has(job.id))) return;
    this.followJob(id, job, false);
  }

  private followJob(id: string, job: Job, quiet: boolean): void {
    const base = { job_id: job.id, audio_saved: true };
    const due = job.status.state === 'succeeded' && this.ready && id === this.liveSession && !this.delivered.has(job.id);
    if (due) this.publish('transcribing', { ...base, progress: 'processing_text' }, true, quiet);
    else if (job.status.state === 'succeeded') this.publish('success', base, true, quiet);
    else if (job.status.state === 'failed') {
      const code = isCode(job.status.error?.code) ? job.status.error.code : 'capture_failed';
      this.publish('error', { ...base, error_code: code }, true, quiet);
    } else this.publish(job.status.state, { ...base, progress: jobProgress(job) }, true, quiet);
    if (due) void this.deliver(id, job);
  }

  private async deliver(id: string, job: Job): Promise<void> {
    this.delivered.add(job.id);
    this.processing.add(id);
    const generation = this.generation;
    this.setDelivery({ copied: false, pasted: false, message: 'Processing the captured mode…' });
    let outcome: DeliveryResult;
    try {
      outcome = await this.deliverJob(job, () => this.detached.has(id) || (this.isCurrent(id, generation) && !this.canceled));
    } catch {
      outcome = deliveryFailed;
    }
    if (this.isCurrent(id, generation)) {
      if (!this.canceled) this.publish('success', { job_id: job.id, audio_saved: true }, true);
      this.setDelivery(outcome);
    }
    this.processing.delete(id);
    this.settle(id);
  }

  private setDelivery(result: DeliveryResult): void {
    this.deliveryResult = Object.freeze(copy(result));
    this.deliveryChanged.tell();
  }

  // ---- Detached dictations ----

  private detach(): void {
    const id = this.current.session_id;
    const state = this.current.state;
    if (id && !this.canceled && (this.submitting.has(id) || this.processing.has(id) || state === 'queued' || state === 'transcribing'))
      this.detached.add(id, id === this.liveSession);
    this.detached.changed.tell();
  }

  private settle(id: string): void {
    this.detached.settle(id);
  }

  private onDetachedJobChange(id: string, job: Job | undefined, code: string | undefined): void {
    const entry = this.detached.get(id);
    if (!entry) return;
    if (code) {
      if (!isActiveJob(this.jobs.get(id)?.job)) this.settle(id);
      return;
    }
    if (!job || this.processing.has(id) || isActiveJob(job)) return;
    if (job.status.state !== 'succeeded' || !entry.live || !this.ready || this.delivered.has(job.id)) {
      this.settle(id);
      return;
    }
    this.delivered.add(job.id);
    this.processing.add(id);
    void this.deliverJob(job, () => this.detached.has(id))
      .catch(() => undefined)
      .finally(() => {
        this.processing.delete(id);
        this.settle(id);
      });
  }

  // ---- Discards ----

  async discardWithUndo(undoMs: number): Promise<SessionAck> {
    const id = this.current.session_id!;
    this.discards.offerUndo(id, undoMs);
    const ack = await this.dispatch(this.command('cancel', id));
    if (ack.outcome === 'rejected') this.discards.withdrawUndo(id);
    return ack;
  }

  keep(id: string): boolean {
    return this.discards.keep(id);
  }

  // ---- Publishing ----

  // A saved recording of this session that is still to be submitted.
  private willSubmit(id: string | null): boolean {
    return id !== null && (this.submitting.has(id) || (id === this.liveSession && (this.settingsInUse?.options != null || this.waitingForSettings.has(id))));
  }

  private publish(state: SessionState, changes: Partial<SessionSnapshot>, forced = false, quiet = false): void {
    this.snapshots.publish(state, changes, forced, quiet);
  }

  private fail(code: string, audioSaved = this.current.audio_saved): void {
    if (this.current.session_id) this.waitingForSettings.delete(this.current.session_id);
    this.publish('error', { error_code: code, audio_saved: audioSaved }, true);
  }

  private canDeleteHistory(): boolean {
    return (
      this.ready &&
      this.submitting.size === 0 &&
      this.processing.size === 0 &&
      this.detached.size === 0 &&
      !this.stopTask &&
      isSettledState(this.current.state) &&
      this.capture.snapshot.state === 'idle' &&
      !this.jobs.busy
    );
  }
}

let pending: Promise<SessionOwner> | null = null;

// The page's single owner: one creation at a time; a failed creation is forgotten so the next call
// starts again.
export function openSessionOwner(deps: OwnerDeps): Promise<SessionOwner> {
  pending ??= SessionOwner.open(deps).catch((error: unknown) => {
    pending = null;
    throw error;
  });
  return pending;
}
