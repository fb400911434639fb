// A scripted native recorder, paste delivery and job service, wired into the fake shell and
// service, for the owner's whole dictation.
import type { SavedCapture } from '../session/captureAdapter';
import type { Job } from '../service/client';
import type { SavedAttempt, JobTrackerDeps } from '../session/jobTracker';
import { defaultJobTrackerDeps } from '../session/jobTracker';
import { FakeService, FakeShell, install, ok } from './fakes';

export const cloudOptions = () => ({
  selection: { provider: 'openai', model: 'gpt-transcribe' },
  input_language: 'en',
  output_language: { mode: 'preserve' },
  vocabulary: { hints: [], corrections: [], snippets: [] },
  cleanup: { mode: 'off' },
});

export function capture(id: string, bytes: number, state: SavedCapture['capture_state'] = 'complete', at = 1_767_000_000_000): SavedCapture {
  return { id, created_at_ms: at, input_language: 'en', duration_ms: bytes / 32, byte_length: bytes, mime_type: 'audio/wav', capture_state: state };
}

export class FakeDesktop {
  readonly shell = new FakeShell();
  readonly service = new FakeService();
  readonly recordings = new Map<string, SavedCapture>();
  readonly jobs = new Map<string, Job>();
  readonly attempts = new Map<string, SavedAttempt>();
  readonly reserved = new Set<string>();
  active: string | null = null;
  // The stopped dictation a lost page left, as the shell names it to the next page.
  carried: string | null = null;
  listening = true;
  audioBytes = 32_000;
  sequence = 0;
  deleteFailures = 0;
  nextJob = 0;
  rawText = 'Hello there.';

  constructor() {
    install(this.shell, this.service);
    this.shell
      .on('capture_start', ({ id }) => {
        this.active = id as string;
        this.recordings.set(this.active, capture(this.active, 0, 'capturing'));
        return this.status();
      })
      .on('capture_status', () => {
        // As the recorder: a level window closes only while a capture runs.
        if (this.active) this.sequence += 1;
        return this.status();
      })
      .on('capture_stop', () => {
        const id = this.active;
        this.active = null;
        if (id) this.recordings.set(id, capture(id, this.audioBytes));
        // The status after a stop still names the capture that ended, and carries what was saved.
        return { ...this.status(), id, recording: id ? (this.recordings.get(id) ?? null) : null };
      })
      .on('capture_get', ({ id }) => this.recordings.get(id as string) ?? null)
      .on('capture_list', () => [...this.recordings.values()].reverse())
      .on('capture_delete', ({ id }) => {
        if (this.deleteFailures > 0) {
          this.deleteFailures -= 1;
          throw 'Saved audio unavailable.';
        }
        this.recordings.delete(id as string);
        return null;
      })
      .on('capture_import', () => null)
      .on('saved_attempts', () => [])
      .on('capture_preview_start', () => null)
      .on('prepare_delivery', ({ jobId }) => {
        const job = this.jobs.get(jobId as string)!;
        return { text: job.status.state === 'succeeded' ? job.status.result.transcript.raw_text : '', original_used: false };
      })
      .on('deliver_transcript', () => ({ copied: true, pasted: true, message: 'Inserted into Editor.', app: 'Editor' }));
    this.service
      .route('POST', '/api/v1/transcriptions', (init) => {
        const request = JSON.parse(init.body as string).data;
        const id = `6fa459ea-ee8a-4ca4-894e-db77e16${String(this.nextJob++).padStart(5, '0')}`;
        const job: Job = { id, request, created_at_ms: 1, updated_at_ms: 1, status: { state: 'queued' }, recovery: { attempts_started: 0 } };
        this.jobs.set(id, job);
        return { status: 202, body: { api_version: '1', data: job } };
      })
      .route('GET', '/api/v1/jobs/[0-9a-f-]+', (_, path) => {
        const job = this.jobs.get(path.split('/').pop()!);
        return job ? ok(job) : { status: 404, body: { api_version: '1', error: { code: 'invalid_request', message: 'Transcription job was not found.' } } };
      })
      .route('POST', '/api/v1/jobs/[0-9a-f-]+/cancel-retries', (_, path) => {
        const job = this.jobs.get(path.split('/')[4])!;
        job.recovery = { ...job.recovery, canceled: true };
        return ok(job);
      });
  }

  status() {
    return {
      active: this.active !== null,
      id: this.active ?? this.carried,
      ...(this.carried && !this.active ? { carried: true } : {}),
      elapsed: 500,
      saved_bytes: this.active ? 3200 : 0,
      error: null,
      rms: 0.2,
      peak: 0.4,
      level_sequence: this.sequence,
      drain_confirmed: this.active === null,
      listening: this.listening,
    };
  }

  // Moves a job on, as the service would, and tells the page through the shell's event.
  finish(jobId: string, text = this.rawText, announce = true): Job {
    const job = this.jobs.get(jobId)!;
    job.status = { state: 'succeeded', result: { transcript: { raw_text: text } } };
    job.updated_at_ms += 1;
    if (announce) this.shell.emit('quorin-job-status', job);
    return job;
  }

  failJob(jobId: string, code = 'provider_failed'): Job {
    const job = this.jobs.get(jobId)!;
    job.status = { state: 'failed', error: { code, message: 'The provider failed.' } };
    job.updated_at_ms += 1;
    this.shell.emit('quorin-job-status', job);
    return job;
  }

  trackerDeps(): JobTrackerDeps {
    return {
      ...defaultJobTrackerDeps,
      load: async () => [...this.attempts.values()].map((a) => structuredClone(a)),
      save: async (record) => void this.attempts.set(record.id, structuredClone(record)),
      forget: async (id) => void this.attempts.delete(id),
    };
  }

  reserve = async (id: string) => {
    if (this.reserved.has(id)) return false;
    this.reserved.add(id);
    return true;
  };
}
