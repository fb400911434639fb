// The job of each saved session followed to its end: the current session's state follows its job,
// and a finished live dictation's text is delivered once per job, its result kept for the page. A
// dictation detached by a newer start goes on in the background and is still delivered when its
// job finishes.
import type { Job } from '../service/client';
import { inCapture } from './capturing';
import type { CurrentSession } from './current';
import { jobProgress, type DeliveryResult } from './delivery';
import type { DetachedDictations } from './detached';
import { isActiveJob, type JobTracker } from './jobTracker';
import { isCode } from './messages';
import { Signal } from './signal';
import type { Submissions } from './submissions';

export type Deliver = (job: Job, stillWanted: () => boolean) => Promise<DeliveryResult>;

const deliveryFailed: DeliveryResult = {
  copied: false,
  pasted: false,
  message: 'Text is saved. Automatic delivery failed; use Copy on the transcript.',
};

export class JobFollower {
  readonly changed = new Signal();
  private result: DeliveryResult | null = null;
  // Jobs whose delivery has begun, and the sessions whose delivery is under way.
  private readonly delivered = new Set<string>();
  private readonly processing = new Set<string>();

  // `ready`: the owner has loaded, so a finished job may be delivered.
  constructor(
    private readonly session: CurrentSession,
    private readonly detached: DetachedDictations,
    private readonly jobs: JobTracker,
    private readonly submissions: Submissions,
    private readonly deliverJob: Deliver,
    private readonly ready: () => boolean,
  ) {}

  // The same object until the next delivery.
  get delivery(): DeliveryResult | null {
    return this.result;
  }

  get busy(): boolean {
    return this.processing.size > 0;
  }

  // The last session's delivery result is gone; the caller tells the listeners.
  reset(): void {
    this.result = null;
  }

  // A canceled session's delivery is no longer waited for.
  drop(id: string): void {
    this.processing.delete(id);
  }

  // The current session, still being submitted, transcribed or delivered when a new one starts.
  detach(): void {
    const id = this.session.id;
    const state = this.session.state;
    if (id && !this.session.canceled && (this.submissions.has(id) || this.processing.has(id) || state === 'queued' || state === 'transcribing'))
      this.detached.add(id, id === this.session.liveSession);
    this.detached.changed.tell();
  }

  onJobChange(id: string, job: Job | undefined, code: string | undefined): void {
    if (id !== this.session.id) {
      this.onDetachedJobChange(id, job, code);
      return;
    }
    if (this.session.canceled || inCapture(this.session.state)) return;
    if (code) {
      this.session.fail(code);
      return;
    }
    if (!job || (this.processing.has(id) && this.delivered.has(job.id))) return;
    this.follow(id, job, false);
  }

  // `quiet`: the state is taken without telling anyone, as a loaded page's first state.
  follow(id: string, job: Job, quiet: boolean): void {
    const base = { job_id: job.id, audio_saved: true };
    const due = job.status.state === 'succeeded' && this.ready() && id === this.session.liveSession && !this.delivered.has(job.id);
    if (due) {
      // The text is asked for before the state is told: the shell takes the page's calls in order.
      void this.deliver(id, job);
      this.session.publish('transcribing', { ...base, progress: 'processing_text' }, true, quiet);
    } else if (job.status.state === 'succeeded') this.session.publish('success', base, true, quiet);
    else if (job.status.state === 'failed') {
      const code = isCode(job.status.error?.code) ? job.status.error.code : 'capture_failed';
      this.session.publish('error', { ...base, error_code: code }, true, quiet);
    } else this.session.publish(job.status.state, { ...base, progress: jobProgress(job) }, true, quiet);
  }

  private async deliver(id: string, job: Job): Promise<void> {
    this.delivered.add(job.id);
    this.processing.add(id);
    const generation = this.session.generation;
    this.setDelivery({ copied: false, pasted: false, message: 'Processing the captured mode…' });
    let outcome: DeliveryResult;
    try {
      outcome = await this.deliverJob(job, () => this.detached.has(id) || (this.session.isCurrent(id, generation) && !this.session.canceled));
    } catch {
      outcome = deliveryFailed;
    }
    if (this.session.isCurrent(id, generation)) {
      if (!this.session.canceled) this.session.publish('success', { job_id: job.id, audio_saved: true }, true);
      this.setDelivery(outcome);
    }
    this.processing.delete(id);
    this.detached.settle(id);
  }

  private setDelivery(result: DeliveryResult): void {
    this.result = Object.freeze(structuredClone(result));
    this.changed.tell();
  }

  private onDetachedJobChange(id: string, job: Job | undefined, code: string | undefined): void {
    const entry = this.detached.get(id);
    if (!entry) return;
    if (code) {
      if (!isActiveJob(this.jobs.get(id)?.job)) this.detached.settle(id);
      return;
    }
    if (!job || this.processing.has(id) || isActiveJob(job)) return;
    if (job.status.state !== 'succeeded' || !entry.live || !this.ready() || this.delivered.has(job.id)) {
      this.detached.settle(id);
      return;
    }
    this.delivered.add(job.id);
    this.processing.add(id);
    void this.deliverJob(job, () => this.detached.has(id))
      .catch(() => undefined)
      .finally(() => {
        this.processing.delete(id);
        this.detached.settle(id);
      });
  }
}
