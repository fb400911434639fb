import { describe, expect, it } from 'vitest';
import type { Job } from '../service/client';
import type { ModeProfile, SavedAttempt } from '../replies';
import { chosenProfile, rawVersionOptions, sourceFor, summaryLines, type Batch } from './batches';

const job = (id: string, state: 'succeeded' | 'failed', created: number): Job =>
  ({
    id,
    request: { recording_id: 'r', idempotency_key: 'k', options: { selection: { provider: 'openai', model: 'whisper-1' } } },
    created_at_ms: created,
    updated_at_ms: created,
    status: state === 'succeeded' ? { state, result: { transcript: { raw_text: 'x' } } } : { state, error: { code: 'provider_failed', message: 'no' } },
  }) as Job;
const record = (jobs: Job[]): SavedAttempt => ({ id: 'r', request: jobs[0].request, job: jobs[0], history: jobs.slice(1) });

describe('batch sources', () => {
  const saved = record([job('newer', 'failed', 3), job('older', 'succeeded', 2)]);
  it.each([
    ['transcribe, untouched', 'transcribe', undefined, { job_id: 'older', version_id: null }],
    ['transcribe ignores a cleanup choice', 'transcribe', 'version:v1', { job_id: 'older', version_id: null }],
    ['cleanup of a historical version', 'cleanup', 'version:v1', { job_id: null, version_id: 'v1' }],
    ['cleanup with no raw version', 'cleanup', 'job:', { job_id: null, version_id: null }],
    ['cleanup of a picked job', 'cleanup', 'job:older', { job_id: 'older', version_id: null }],
  ] as const)('%s', (_, operation, choice, expected) => {
    expect(sourceFor('r', operation, saved, choice)).toEqual({ recording_id: 'r', ...expected });
  });
  it('a recording without a successful job offers only its historical versions and "no raw version"', () => {
    const batch = {
      items: [
        { state: 'succeeded', source: { recording_id: 'r' }, version: { id: 'v1' } },
        { state: 'failed', source: { recording_id: 'r' }, version: { id: 'v2' } },
      ],
    } as unknown as Batch;
    expect(rawVersionOptions('r', record([job('f', 'failed', 1)]), [batch]).map((o) => o.value)).toEqual(['version:v1', 'job:']);
    expect(sourceFor('r', 'cleanup', record([job('f', 'failed', 1)]), undefined)).toEqual({ recording_id: 'r', job_id: null, version_id: null });
  });
});

describe('batch view', () => {
  it('picks the chosen, else the active, else the first cleanup mode; never a command mode', () => {
    const modes = [
      { id: 'c', kind: 'command' },
      { id: 'r', kind: 'regular' },
      { id: 's', kind: 'super' },
    ] as ModeProfile[];
    expect(chosenProfile(modes, 's', 'r')?.id).toBe('s');
    expect(chosenProfile(modes, null, 'r')?.id).toBe('r');
    expect(chosenProfile(modes, 'c', 'c')?.id).toBe('r');
  });
  it('summarises paid work and reuse', () => {
    const batch = {
      provider_model: 'openai / whisper-1',
      paid_work: true,
      likely_paid_items: 1,
      request: { operation: 'transcribe', options: { input_language: 'he', output_language: { mode: 'preserve' } }, profile: null },
      items: [
        { state: 'succeeded', reuse_available: true },
        { state: 'queued', reuse_available: false },
      ],
    } as unknown as Batch;
    expect(summaryLines(batch)).toEqual([
      'openai / whisper-1 · 2 selected · 1 completed',
      'Language: he · Preserve output languages',
      '1 likely paid items; up to 2 selected items may call cloud models. Fallbacks can add requests; provider rates apply. Interrupted requests may already have been billed.',
      'Matching successful stages can be reused. Changed or unverifiable stages run again.',
    ]);
  });
});
