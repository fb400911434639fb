import { afterEach, describe, expect, it } from 'vitest';
import { callCommand } from './bridge';
import { nullable, optional, ReplyError, shape, string } from './decode';
import { hostEntry, job, recorderStatus, savedAttempts } from './replies';
import { FakeService, FakeShell, install } from './test/fakes';

const status = { active: true, id: null, elapsed: 1, saved_bytes: 0, error: null, rms: 0, peak: 0, level_sequence: 0 };
const queued = { id: 'j', request: { recording_id: 'r', idempotency_key: 'k', options: {} }, created_at_ms: 1, updated_at_ms: 1, status: { state: 'queued' } };

describe('reply readers', () => {
  it('keep the fields they do not name and leave an absent optional field absent', () => {
    const read = recorderStatus({ ...status, drain_confirmed: true });
    expect(read).toEqual({ ...status, drain_confirmed: true });
    expect('listening' in read).toBe(false);
    expect(savedAttempts(null)).toBeNull();
  });

  it('read an optional field written as null as absent, unless its reader takes null', () => {
    const read = shape({ a: optional(string), b: optional(nullable(string)) })({ a: null, b: null });
    expect('a' in read).toBe(false);
    expect(read.b).toBeNull();
    expect(() => shape({ a: optional(string) })({ a: 1 })).toThrow(ReplyError);
    // A host the service knows no quantization of.
    expect(hostEntry({ tag: 'together', name: 'Together', quantization: null, uptime: null }).quantization).toBeNull();
  });

  it.each([
    ['a field of the wrong type', () => recorderStatus({ ...status, active: 'yes' })],
    ['a missing field', () => recorderStatus({ ...status, rms: undefined })],
    ['an unknown job state', () => job({ ...queued, status: { state: 'paused' } })],
    ['a succeeded job without its text', () => job({ ...queued, status: { state: 'succeeded', result: {} } })],
    ['a list that is not one', () => savedAttempts({})],
  ])('refuse %s', (_, read) => {
    expect(read).toThrow(ReplyError);
  });
});

describe('a command', () => {
  afterEach(() => {
    delete globalThis.__QUORIN__;
  });

  it('fails when the shell answers with the wrong shape', async () => {
    install(
      new FakeShell().on('capture_status', () => ({ active: true })),
      new FakeService(),
    );
    await expect(callCommand('capture_status')).rejects.toThrow(ReplyError);
  });
});
