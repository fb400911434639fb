// A session from its stop or cancel to its saved recording: the recorder drained (the audio kept
// unless the session was canceled), a canceled recording discarded, an empty one dropped and a
// saved one handed on for submission, by one stop task at a time. A cancel after that withdraws
// the job and discards the recording.
import type { NativeCaptureAdapter } from './captureAdapter';
import type { CapturePhase } from './capturing';
import type { CurrentSession } from './current';
import type { DiscardQueue } from './discards';
import type { JobFollower } from './following';
import type { JobTracker } from './jobTracker';
import type { Submissions } from './submissions';

export class StopPhase {
  private task: Promise<void> | null = null;

  constructor(
    private readonly capture: NativeCaptureAdapter,
    private readonly session: CurrentSession,
    private readonly capturing: CapturePhase,
    private readonly submissions: Submissions,
    private readonly follower: JobFollower,
    private readonly jobs: JobTracker,
    private readonly discards: DiscardQueue,
  ) {}

  // The stop task under way, if any.
  get running(): Promise<void> | null {
    return this.task;
  }

  stopOrCancel(action: 'stop' | 'cancel', id: string): void {
    const state = this.session.state;
    if ((state === 'success' || state === 'saved' || state === 'error' || state === 'canceled') && !this.submissions.has(id)) return;
    if (action === 'stop') this.capturing.endWarming();
    if (action === 'cancel' || this.session.state === 'requesting') {
      this.session.canceled = true;
      this.submissions.stopWaiting(id);
    }
    if (action === 'cancel') {
      this.session.discarding = true;
      this.capture.setDiscarding(id, true);
    }
    const now = this.session.state;
    if (now === 'requesting') {
      this.capturing.abandon();
      if (this.session.discarding) this.discards.queue(id);
    } else if (now === 'capturing' || now === 'saving') {
      void this.run();
    } else if (action === 'cancel' && (this.submissions.has(id) || now === 'queued' || now === 'transcribing')) {
      this.submissions.drop(id);
      this.follower.drop(id);
      this.session.generation += 1;
      this.session.publish('canceled', {}, true);
      this.jobs.cancel(id).catch(() => {});
      this.discards.queue(id);
    }
  }

  // Ends any open capture without transcribing it; the audio is kept.
  async drain(): Promise<void> {
    this.capturing.endWarming();
    const state = this.session.state;
    if (state === 'requesting') {
      this.session.canceled = true;
      this.submissions.stopWaiting(this.session.id!);
      this.capturing.abandon();
    } else if (state === 'capturing' || state === 'saving') {
      this.session.canceled = true;
      await this.run().catch(() => {});
    }
    this.capturing.stopPreview();
  }

  run(): Promise<void> {
    if (this.task) return this.task;
    const task = this.finish().finally(() => {
      this.task = null;
    });
    this.task = task;
    return task;
  }

  private async finish(): Promise<void> {
    const session = this.session;
    const id = session.id!;
    const generation = session.generation;
    try {
      if (session.state === 'capturing') session.publish('saving', {});
      const drain = this.capture.stopAndDrain(!session.canceled);
      this.capturing.stopPreview();
      const given = await drain;
      const recording = given !== undefined ? given : await this.capture.store.get(id);
      if (!session.isCurrent(id, generation)) return;
      const audio = (recording?.byte_length ?? 0) > 0;
      if (this.capture.snapshot.error) {
        session.fail('capture_or_storage_failed', audio);
        return;
      }
      if (session.canceled) {
        this.submissions.stopWaiting(id);
        let deleted = false;
        if (session.discarding && !this.discards.hasUndo(id)) deleted = await this.discards.deleteNow(id);
        if (session.discarding && !deleted) this.discards.queue(id);
        if (session.id === id) session.publish('canceled', { audio_saved: audio && !deleted });
        return;
      }
      if (!audio || !recording) {
        // A tap too short to record a sample: it ends as a stop before the recorder listened does,
        // canceled rather than failed, and its empty capture leaves no entry in the history.
        session.canceled = true;
        this.submissions.stopWaiting(id);
        session.publish('canceled', { audio_saved: false });
        if (recording && !(await this.discards.deleteNow(id))) this.discards.queue(id);
        return;
      }
      const metadata = recording.capture_state === 'capturing' ? { ...recording, capture_state: 'interrupted' as const } : recording;
      session.publish('saved', { audio_saved: true });
      this.submissions.saved(id, metadata);
    } catch {
      if (session.id === id) session.fail('storage_failed');
    }
  }
}
