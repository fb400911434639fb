// Around a dictation: the provisional text while the user speaks, the hand-over of the finished
// text to the shell for pasting (once per job), and what a queued or running job waits for.
import { callCommand, failureText, listenEvent } from '../bridge';
import { JobsApi, ServiceError, type Job } from '../service/client';
import type { SessionProgress } from './messages';
import { readOrNothing, shape, string, textAt } from '../decode';
import type { DeliveryResult } from '../replies';

const previewEvent = shape({ id: string, text: string });

export type { DeliveryResult } from '../replies';

const result = (message: string): DeliveryResult => ({ copied: false, pasted: false, message });
export const nothingToDeliver = () => result('');
export const noSpeech = () => result('No speech detected.');
export const discarded = () => result('The dictation was discarded before its text was inserted.');
export const modeIncomplete = () => result('Mode processing is incomplete. Your original transcript is saved; check processing history.');
const modeFailed = (message: string) => result(`Mode processing failed: ${message} The original is saved.`);
const deliveryFailedText = 'Text delivery failed. Copy your saved transcript from history.';

export class LivePreview {
  private generation = 0;
  private unlisten: (() => void) | null = null;

  constructor(private readonly onText: (text: string) => void) {}

  start(sessionId: string, options: Record<string, unknown> | null): void {
    this.stop();
    const generation = this.generation;
    this.onText('');
    if (!options || textAt(options, 'selection', 'provider') !== 'local') return;
    const previewOptions = { ...structuredClone(options), cleanup: { mode: 'off' } };
    void (async () => {
      let unlisten: () => void;
      try {
        unlisten = await listenEvent('quorin-preview', (payload) => {
          const event = readOrNothing(previewEvent, payload);
          if (this.generation === generation && event?.id === sessionId) this.onText(event.text);
        });
      } catch {
        return;
      }
      if (this.generation !== generation) {
        unlisten();
        return;
      }
      this.unlisten = unlisten;
      // Without a local model or an active capture the draft simply stays empty.
      await callCommand('capture_preview_start', { id: sessionId, options: previewOptions }).catch(() => {});
    })();
  }

  stop(): void {
    this.generation += 1;
    this.unlisten?.();
    this.unlisten = null;
  }
}

const deliveries = new Map<string, Promise<DeliveryResult>>();

// Forgets every delivery of this page life; tests only.
export function resetDeliveries(): void {
  deliveries.clear();
}

const isBlank = (text: string) => text.trim() === '';

export function deliverFinishedJob(job: Job, stillWanted: () => boolean): Promise<DeliveryResult> {
  if (job.status.state !== 'succeeded') return Promise.resolve(nothingToDeliver());
  const cached = deliveries.get(job.id);
  if (cached) return cached;
  const raw = job.status.result.transcript.raw_text;
  if (isBlank(raw)) return Promise.resolve(stillWanted() ? noSpeech() : discarded());
  const running = deliverText(job, raw, stillWanted);
  deliveries.set(job.id, running);
  return running;
}

async function deliverText(job: Job, raw: string, stillWanted: () => boolean): Promise<DeliveryResult> {
  const prepared = await callCommand('prepare_delivery', { jobId: job.id }).then(
    (answer) => ({ answer, refusal: '' }),
    (error: unknown) => ({ answer: null, refusal: failureText(error, '') }),
  );
  if (prepared.answer) {
    const outcome = await paste(job, prepared.answer.text, stillWanted);
    if (prepared.answer.original_used === true && (outcome.pasted || outcome.copied))
      return { ...outcome, message: `${outcome.pasted ? 'Original inserted' : 'Original copied'} — polishing unavailable.` };
    return outcome;
  }
  // The shell has already waited for the mode (or refused at once, for example when busy): one
  // read says how it ended, and a refusal is shown now rather than after another long wait.
  const live = await JobsApi.liveProcessing(job.id).catch(unlessMissingRoute);
  const state = live?.attempt?.state;
  if (state?.state === 'failed') return modeFailed(state.error?.message ?? '');
  if (state?.state === 'succeeded') return paste(job, state.text, stillWanted);
  if (live?.bound) return prepared.refusal ? result(prepared.refusal) : modeIncomplete();
  const processed = await JobsApi.processed(job.id).catch(() => null);
  return paste(job, typeof processed?.text === 'string' ? processed.text : raw, stillWanted);
}

// A service without writing modes has no processing route: its jobs are delivered as jobs
// without processing. Any other failure of the read fails the delivery.
function unlessMissingRoute(error: unknown): null {
  if (error instanceof ServiceError && (error.status === 404 || error.status === 501)) return null;
  throw error;
}

async function paste(job: Job, text: string, stillWanted: () => boolean): Promise<DeliveryResult> {
  if (!stillWanted()) return discarded();
  if (isBlank(text)) return noSpeech();
  try {
    return await callCommand('deliver_transcript', {
      sessionId: job.request.recording_id,
      jobId: job.id,
      text,
    });
  } catch (error) {
    return result(failureText(error, deliveryFailedText));
  }
}

export function jobProgress(job: Job): Exclude<SessionProgress, 'processing_text'> | null {
  const state = job.status.state;
  if (state !== 'queued' && state !== 'transcribing') return null;
  if (job.recovery?.waiting_for_capacity) return 'waiting_for_capacity';
  const started = job.recovery?.attempts_started ?? 0;
  const retries = state === 'queued' ? started : started - 1;
  if (retries <= 0) return null;
  return retries >= 2 ? 'retrying_2' : 'retrying_1';
}

export function jobProgressText(job: Job): string {
  switch (jobProgress(job)) {
    case 'waiting_for_capacity':
      return 'Waiting for processing capacity…';
    case 'retrying_1':
      return 'Retrying transcription automatically · 1 of 2…';
    case 'retrying_2':
      return 'Retrying transcription automatically · 2 of 2…';
    default:
      return job.status.state === 'queued' ? 'Transcription queued…' : 'Transcribing…';
  }
}
