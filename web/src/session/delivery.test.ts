import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Job } from '../service/client';
import { cloudOptions, FakeDesktop } from '../test/desktop';
import { flush, ok } from '../test/fakes';
import { deliverFinishedJob, jobProgress, jobProgressText, LivePreview, resetDeliveries } from './delivery';

const rec = '1b4e28ba-2fa1-41d2-883f-0016d3cca427';
const other = '0f8fad5b-d9cb-469f-a165-70867728950e';
const jobId = '6fa459ea-ee8a-4ca4-894e-db77e160355e';

let desk: FakeDesktop;

function succeeded(raw = 'Raw text.'): Job {
  return {
    id: jobId,
    request: { recording_id: rec, idempotency_key: other, options: {} },
    created_at_ms: 1,
    updated_at_ms: 2,
    status: { state: 'succeeded', result: { transcript: { raw_text: raw } } },
  };
}

const wanted = () => true;
const delivered = () => desk.shell.named('deliver_transcript').map((d) => d.text);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  desk = new FakeDesktop();
  desk.jobs.set(jobId, succeeded());
  resetDeliveries();
});
afterEach(() => vi.useRealTimers());

describe('live preview', () => {
  it('asks for previews only for a local model and shows only its own session’s texts', async () => {
    const texts: string[] = [];
    const preview = new LivePreview((t) => texts.push(t));
    preview.start(rec, cloudOptions());
    await flush();
    expect(desk.shell.named('capture_preview_start')).toHaveLength(0);
    const local = { ...cloudOptions(), selection: { provider: 'local', model: 'whisper-small' }, cleanup: { mode: 'polish' } };
    preview.start(rec, local);
    await flush();
    expect(desk.shell.named('capture_preview_start')).toEqual([{ id: rec, options: { ...local, cleanup: { mode: 'off' } } }]);
    desk.shell.emit('quorin-preview', { id: other, text: 'not mine' });
    desk.shell.emit('quorin-preview', { id: rec, text: 'Hello' });
    preview.stop();
    desk.shell.emit('quorin-preview', { id: rec, text: 'Hello late' });
    expect(texts).toEqual(['', '', 'Hello']);
  });
});

describe('delivering a finished job', () => {
  it('gives "No speech detected." for a blank transcript without calling the shell', async () => {
    expect(await deliverFinishedJob(succeeded('   '), wanted)).toMatchObject({ pasted: false, message: 'No speech detected.' });
    expect(desk.shell.calls).toHaveLength(0);
  });

  it('delivers a job once, however often it is asked', async () => {
    const [a, b] = await Promise.all([deliverFinishedJob(succeeded(), wanted), deliverFinishedJob(succeeded(), wanted)]);
    expect(a).toEqual(b);
    expect(delivered()).toEqual(['Raw text.']);
  });

  it.each([
    [{ copied: true, pasted: true, message: 'Inserted.' }, 'Original inserted — polishing unavailable.'],
    [{ copied: true, pasted: false, message: 'Copied.' }, 'Original copied — polishing unavailable.'],
    [{ copied: false, pasted: false, message: 'The target closed.' }, 'The target closed.'],
  ])('says when the original was used instead of the mode’s text (%o)', async (outcome, message) => {
    desk.shell.on('prepare_delivery', () => ({ text: 'Raw text.', original_used: true })).on('deliver_transcript', () => outcome);
    expect((await deliverFinishedJob(succeeded(), wanted)).message).toBe(message);
  });

  // The service writes the attempt whole, its outcome nested under "state".
  const attempt = (state: object) => ({ id: jobId, profile: { kind: 'super' }, raw_text: 'Raw text.', state });
  const busy = 'Text processing is busy; retry from the saved transcript.';
  it.each([
    [
      'a failed mode gives the mode-failed text',
      { state: 'failed', error: { message: 'The model refused.' } },
      'Mode processing failed: The model refused. The original is saved.',
      [],
    ],
    ['a mode that succeeded meanwhile is pasted', { state: 'succeeded', text: 'Mode text.' }, 'Inserted.', ['Mode text.']],
    ['a mode never started shows the refusal', null, busy, []],
    ['a mode still pending shows the refusal', { state: 'pending' }, busy, []],
  ])('after a refused prepare_delivery, %s at once', async (_, state, message, pasted) => {
    desk.shell.on('prepare_delivery', () => Promise.reject(busy)).on('deliver_transcript', () => ({ copied: true, pasted: true, message: 'Inserted.' }));
    desk.service.route('GET', '/api/v1/jobs/[0-9a-f-]+/live-processing', () =>
      ok({ bound: true, attempt: state && attempt(state), selected_attempt: null, delivery: null }),
    );
    expect((await deliverFinishedJob(succeeded(), wanted)).message).toBe(message);
    expect(delivered()).toEqual(pasted);
    expect(desk.service.requests.filter((r) => r.path.endsWith('/live-processing'))).toHaveLength(1);
  });

  it.each([
    ['the processed transcript', () => ok({ text: 'Processed text.' }), 'Processed text.'],
    ['the raw transcript when that read fails', () => ({ status: 503, body: {} }), 'Raw text.'],
  ])('delivers %s when no mode is bound', async (_, processed, text) => {
    desk.shell.on('prepare_delivery', () => Promise.reject('no'));
    desk.service.route('GET', '/api/v1/jobs/[0-9a-f-]+/live-processing', () => ok({ bound: false, attempt: null }));
    desk.service.route('GET', '/api/v1/jobs/[0-9a-f-]+/processed', processed);
    await deliverFinishedJob(succeeded(), wanted);
    expect(delivered()).toEqual([text]);
  });

  it('delivers the raw transcript when the service has no processing routes', async () => {
    desk.shell.on('prepare_delivery', () => Promise.reject('Mode processing did not finish. The original transcript is saved.'));
    const outcome = await deliverFinishedJob(succeeded(), wanted);
    expect(delivered()).toEqual(['Raw text.']);
    expect(outcome.pasted).toBe(true);
  });

  it('pastes nothing once the dictation is no longer wanted', async () => {
    expect((await deliverFinishedJob(succeeded(), () => false)).message).toBe('The dictation was discarded before its text was inserted.');
    expect(delivered()).toEqual([]);
  });

  it('shows the shell’s refusal unchanged', async () => {
    desk.shell.on('deliver_transcript', () => Promise.reject('Already delivered.'));
    expect((await deliverFinishedJob(succeeded(), wanted)).message).toBe('Already delivered.');
  });
});

describe('job progress', () => {
  it.each([
    ['transcribing', 1, false, null, 'Transcribing…'],
    ['transcribing', 2, false, 'retrying_1', 'Retrying transcription automatically · 1 of 2…'],
    ['queued', 2, false, 'retrying_2', 'Retrying transcription automatically · 2 of 2…'],
    ['queued', 0, false, null, 'Transcription queued…'],
    ['queued', 1, true, 'waiting_for_capacity', 'Waiting for processing capacity…'],
    ['succeeded', 3, false, null, 'Transcribing…'],
  ] as const)('%s after %i attempts (capacity wait %s) is %s', (state, attempts, waiting, progress, text) => {
    const job = { ...succeeded(), status: { state } as Job['status'], recovery: { attempts_started: attempts, waiting_for_capacity: waiting } };
    expect(jobProgress(job)).toBe(progress);
    expect(jobProgressText(job)).toBe(text);
  });
});
