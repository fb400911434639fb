// The one owner of every dictation of this page: takes session commands and hands each to the
// phase of the session it belongs to, and publishes every change as a snapshot. Its parts: the
// answers to commands (commandAnswers), the session it is on (current), the start and recording
// (capturing), the stop up to the saved recording (stopping), the submission of saved recordings
// (submissions), the jobs followed to their delivery (following), earlier dictations still being
// transcribed (detached) and the discarded recordings still to delete (discards).
import { reserveSessionStart } from '../service/pageStores';
import { NativeCaptureAdapter } from './captureAdapter';
import { CapturePhase, inCapture } from './capturing';
import { CommandAnswers, type Ack } from './commandAnswers';
import { CurrentSession } from './current';
import { deliverFinishedJob, type DeliveryResult } from './delivery';
import { DetachedDictations } from './detached';
import { DiscardQueue } from './discards';
import { JobFollower, type Deliver } from './following';
import { JobTracker, type JobTrackerDeps } from './jobTracker';
import { isSettledState, newIdentifier, type SessionAck, type SessionAction, type SessionCommand, type SessionSnapshot } from './messages';
import type { SessionMessage } from './snapshots';
import { StopPhase } from './stopping';
import { Submissions, type SettingsAnswer } from './submissions';

export { discardAttempts } from './discards';
export type { SettingsAnswer } from './submissions';

export interface OwnerDeps {
  settings: () => SettingsAnswer;
  capture?: NativeCaptureAdapter;
  tracker?: JobTrackerDeps;
  reserve?: (id: string) => Promise<boolean>;
  deliver?: Deliver;
  now?: () => number;
}

declare global {
  var quorinCanDeleteHistory: (() => boolean) | undefined;
}

export class SessionOwner {
  readonly capture: NativeCaptureAdapter;
  readonly jobs: JobTracker;
  readonly recorder: { capture: NativeCaptureAdapter; start: () => Promise<SessionAck>; stop: () => Promise<SessionAck> };
  private readonly session: CurrentSession;
  private readonly answers = new CommandAnswers();
  // Starts that arrived during a stop task, each marked true once a stop or cancel came for it.
  private readonly queuedStarts = new Map<string, boolean>();
  private ready = false;
  private readonly capturing: CapturePhase;
  private readonly stopping: StopPhase;
  private readonly submissions: Submissions;
  private readonly follower: JobFollower;
  // Work that outlives the current session.
  private readonly detached = new DetachedDictations();
  private readonly discards: DiscardQueue;

  private constructor(private readonly deps: OwnerDeps) {
    this.session = new CurrentSession(
      (id) => this.submissions.willSubmit(id),
      (id) => this.submissions.stopWaiting(id),
    );
    this.capture = deps.capture ?? new NativeCaptureAdapter();
    this.discards = new DiscardQueue(
      async (id) => {
        await this.capture.deleteRecording(id);
        await this.jobs.forget(id);
      },
      (id) => {
        const c = this.session.snapshot;
        if (c.session_id === id && c.state === 'canceled' && c.audio_saved) this.session.publish('canceled', { audio_saved: false }, true);
      },
      deps.now ?? Date.now,
      (id) => this.capture.setDiscarding(id, false),
    );
    this.jobs = new JobTracker((id, job, code) => this.follower.onJobChange(id, job, code), deps.tracker);
    this.capturing = new CapturePhase(
      this.capture,
      this.session,
      deps.reserve ?? reserveSessionStart,
      () => this.submissions.settings,
      () => void this.stopping.run(),
    );
    this.submissions = new Submissions(this.capture, this.jobs, this.session, this.capturing, (id) => this.detached.settle(id));
    const deliver = deps.deliver ?? ((job, wanted) => deliverFinishedJob(job, wanted));
    this.follower = new JobFollower(this.session, this.detached, this.jobs, this.submissions, deliver, () => this.ready);
    this.stopping = new StopPhase(this.capture, this.session, this.capturing, this.submissions, this.follower, this.jobs, this.discards);
    this.recorder = {
      capture: this.capture,
      start: () => this.dispatch(this.command('start', newIdentifier())),
      stop: () => this.dispatch(this.command('stop', this.session.id ?? newIdentifier())),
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
      const carried = await this.capture.adopt();
      const newest = (await this.capture.list()).find((r) => r.byte_length > 0);
      if (carried) {
        this.carry(carried.id, carried.recording);
      } else if (newest) {
        this.session.snapshots.restore({ session_id: newest.id, state: 'saved', audio_saved: true });
        const job = this.jobs.get(newest.id)?.job;
        if (job) this.follower.follow(newest.id, job, true);
      }
      this.ready = true;
      if (carried && !carried.recording) this.handOn(carried.id);
    } catch (error) {
      this.jobs.dispose();
      this.capturing.close();
      this.capture.dispose();
      throw error;
    }
  }

  // A dictation an earlier page of this window started and lost goes on here as if started here:
  // stopped, transcribed and pasted. One still `recording` is followed as it records; a stopped
  // one is handed on once the owner is ready.
  private carry(id: string, recording: boolean): void {
    this.submissions.begin(id, newIdentifier(), this.deps.settings());
    this.session.begin(id);
    this.capturing.reset();
    if (!recording) return this.session.snapshots.restore({ session_id: id, state: 'saving', audio_saved: true });
    const saved = (this.capture.snapshot.savedBytes ?? 0) > 0;
    this.session.snapshots.restore({ session_id: id, state: 'capturing', audio_saved: saved });
    this.capturing.startPreview(id, this.submissions.settings?.options ?? null);
  }

  // A dictation stopped before its page went away goes on from where that page left it: its job
  // followed to the paste, or its saved recording submitted.
  private handOn(id: string): void {
    const job = this.jobs.get(id)?.job;
    if (job) this.follower.follow(id, job, false);
    else void this.stopping.run();
  }

  // The same object until the session's state changes.
  get snapshot(): SessionSnapshot {
    return this.session.snapshots.presented;
  }

  get preview(): string {
    return this.capturing.preview;
  }

  // The same object until the next delivery.
  get delivery(): DeliveryResult | null {
    return this.follower.delivery;
  }

  get waiting(): number {
    return this.detached.waiting;
  }

  get transcriptionReady(): boolean {
    return this.ready && this.deps.settings().options !== null;
  }

  subscribe(listener: (message: SessionMessage) => void): () => void {
    return this.session.snapshots.messages.subscribe(listener);
  }

  subscribePreview(listener: () => void): () => void {
    return this.capturing.previewChanged.subscribe(listener);
  }

  subscribeDelivery(listener: () => void): () => void {
    return this.follower.changed.subscribe(listener);
  }

  subscribeWaiting(listener: () => void): () => void {
    return this.detached.changed.subscribe(listener);
  }

  command(action: SessionAction, sessionId: string | null): SessionCommand {
    return { version: 1, kind: 'command', epoch: this.session.snapshot.epoch, command_id: newIdentifier(), action, session_id: sessionId };
  }

  // ---- Commands ----

  dispatch(command: SessionCommand | string): Promise<SessionAck> {
    return this.answers.answer(this.session.snapshot.epoch, command, (c, ack) => this.decide(c, ack));
  }

  private async decide(c: SessionCommand, ack: Ack): Promise<SessionAck> {
    if (!this.ready) return ack('rejected', 'owner_unavailable');
    const sessionId = c.session_id!;
    switch (c.action) {
      case 'snapshot':
        this.session.snapshots.repeat();
        return ack('accepted');
      case 'start':
        return this.start(sessionId, c.command_id, ack);
      case 'retry':
        if (isSettledState(this.session.state) && !this.submissions.busy && !this.follower.busy && !this.stopping.running) {
          if (this.jobs.hasCompletedCommand(c.command_id)) return ack('duplicate');
          this.submissions.retry(sessionId, c.command_id, this.deps.settings());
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
    if (sessionId !== this.session.id) return ack('rejected', 'stale_session');
    if (c.action === 'stop' || c.action === 'cancel') {
      this.stopping.stopOrCancel(c.action, sessionId);
      return ack('accepted');
    }
    return ack('rejected', 'busy');
  }

  private async start(id: string, key: string, ack: Ack): Promise<SessionAck> {
    if (this.queuedStarts.has(id)) return ack('duplicate');
    const stopTask = this.stopping.running;
    if (stopTask) {
      this.queuedStarts.set(id, false);
      await stopTask.catch(() => {});
      const stopped = this.queuedStarts.get(id);
      this.queuedStarts.delete(id);
      if (stopped) return ack('rejected', 'canceled');
    }
    if (inCapture(this.session.state) || this.capture.snapshot.state !== 'idle' || this.stopping.running) return ack('rejected', 'busy');
    this.follower.detach();
    this.submissions.begin(id, key, this.deps.settings());
    const generation = this.session.begin(id);
    this.capturing.reset();
    this.follower.reset();
    this.follower.changed.tell();
    this.capturing.previewChanged.tell();
    this.session.publish('requesting', { session_id: id, job_id: null, audio_saved: false }, true);
    void this.capturing.open(id, generation);
    return ack('accepted');
  }

  // Ends any open capture without transcribing it; the audio is kept.
  stopAndDrain(): Promise<void> {
    return this.stopping.drain();
  }

  settingsLoaded(): void {
    this.submissions.settingsLoaded(this.deps.settings());
  }

  // ---- Discards ----

  async discardWithUndo(undoMs: number): Promise<SessionAck> {
    const id = this.session.id!;
    this.discards.offerUndo(id, undoMs);
    const ack = await this.dispatch(this.command('cancel', id));
    if (ack.outcome === 'rejected') this.discards.withdrawUndo(id);
    return ack;
  }

  keep(id: string): boolean {
    const kept = this.discards.keep(id);
    if (kept) this.capture.setDiscarding(id, false);
    return kept;
  }

  private canDeleteHistory(): boolean {
    return (
      this.ready &&
      !this.submissions.busy &&
      !this.follower.busy &&
      this.detached.size === 0 &&
      !this.stopping.running &&
      isSettledState(this.session.state) &&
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
