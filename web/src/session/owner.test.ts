import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cloudOptions, capture, FakeDesktop } from '../test/desktop';
import { flush } from '../test/fakes';
import { resetDeliveries } from './delivery';
import { newIdentifier, type SessionAction, type SessionCommand, type SessionLevel, type SessionSnapshot } from './messages';
import { discardAttempts, SessionOwner, type SettingsAnswer } from './owner';
import { SavedRecordingsList } from './savedRecordings';

let desk: FakeDesktop;
let settings: SettingsAnswer;
let owner: SessionOwner;
let messages: (SessionSnapshot | SessionLevel)[];

async function open(prepare?: (d: FakeDesktop) => void): Promise<void> {
  desk = new FakeDesktop();
  prepare?.(desk);
  settings = { language: 'en', loading: false, options: cloudOptions() };
  owner = await SessionOwner.open({ settings: () => settings, tracker: desk.trackerDeps(), reserve: desk.reserve });
  messages = [];
  owner.subscribe((m) => messages.push(m));
}

function cmd(action: SessionAction, sessionId: string | null, commandId = newIdentifier()): SessionCommand {
  return { version: 1, kind: 'command', epoch: owner.snapshot.epoch, command_id: commandId, action, session_id: sessionId };
}

const snapshots = () => messages.filter((m): m is SessionSnapshot => m.kind === 'snapshot');
const states = () => snapshots().map((m) => m.state);
const lastJob = () => [...desk.jobs.keys()].pop()!;

async function startCapturing(id = newIdentifier()): Promise<{ id: string; command: SessionCommand }> {
  const command = cmd('start', id);
  expect((await owner.dispatch(command)).outcome).toBe('accepted');
  await flush();
  expect(owner.snapshot.state).toBe('capturing');
  return { id, command };
}

async function dictate(): Promise<{ id: string; command: SessionCommand; jobId: string }> {
  const started = await startCapturing();
  await owner.dispatch(cmd('stop', started.id));
  await flush();
  return { ...started, jobId: lastJob() };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  resetDeliveries();
});
afterEach(() => {
  owner?.jobs.dispose();
  vi.useRealTimers();
});

describe('a dictation', () => {
  it('goes from start to the pasted text, once', async () => {
    await open();
    const { id, command } = await startCapturing();
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    const levels = messages.filter((m): m is SessionLevel => m.kind === 'level');
    expect(levels.map((l) => [l.sequence, l.session_id, l.revision])).toEqual([[1, id, owner.snapshot.revision]]);

    const lookups = desk.shell.named('capture_get').length;
    await owner.dispatch(cmd('stop', id));
    await flush();
    expect(desk.shell.named('capture_stop')).toEqual([{ transcribe: true }]);
    // The stop answered with the saved recording: it is not asked for again.
    expect(desk.shell.named('capture_get')).toHaveLength(lookups);
    expect(desk.shell.named('capture_import')).toEqual([{ id }]);
    const [request] = desk.service.sent('POST', /\/transcriptions$/) as { data: Record<string, unknown> }[];
    expect(request.data).toMatchObject({ recording_id: id, idempotency_key: command.command_id, options: { cleanup: { mode: 'off' } } });
    expect(owner.snapshot).toMatchObject({ state: 'queued', job_id: lastJob(), audio_saved: true });

    const job = desk.finish(lastJob());
    await flush();
    expect(desk.shell.named('deliver_transcript')).toEqual([{ sessionId: id, jobId: job.id, text: 'Hello there.' }]);
    expect(owner.snapshot.state).toBe('success');
    expect(owner.delivery).toMatchObject({ pasted: true, message: 'Inserted into Editor.' });
    // The saved recording is shown as still being prepared until its job is admitted.
    expect(states()).toEqual(['requesting', 'capturing', 'capturing', 'saving', 'saving', 'queued', 'transcribing', 'success']);
    expect(snapshots().find((s) => s.state === 'transcribing')?.progress).toBe('processing_text');

    // The same job seen again by a poll never starts a second delivery.
    await vi.advanceTimersByTimeAsync(2000);
    await flush();
    expect(desk.shell.named('deliver_transcript')).toHaveLength(1);
  });

  it('hands every reader the same frozen snapshot and delivery until they change', async () => {
    await open();
    const idle = owner.snapshot;
    expect(owner.snapshot).toBe(idle);
    const { id } = await startCapturing();
    const capturing = owner.snapshot;
    expect(capturing).not.toBe(idle);
    expect(Object.isFrozen(capturing)).toBe(true);
    expect(snapshots().at(-1)).toBe(capturing);
    await owner.dispatch(cmd('stop', id));
    await flush();
    desk.finish(lastJob());
    await flush();
    const delivery = owner.delivery;
    expect(delivery).toMatchObject({ pasted: true });
    expect(owner.delivery).toBe(delivery);
    expect(owner.snapshot).toBe(owner.snapshot);
  });

  it.each([
    ['has a saved recording', (d: FakeDesktop, id: string) => d.recordings.set(id, capture(id, 640)), true],
    ['was reserved before', (d: FakeDesktop, id: string) => d.reserved.add(id), false],
  ])('fails a session whose id %s', async (_, used, audioSaved) => {
    const id = newIdentifier();
    await open((d) => used(d, id));
    await owner.dispatch(cmd('start', id));
    await flush();
    expect(owner.snapshot).toMatchObject({ state: 'error', error_code: 'session_exists', audio_saved: audioSaved });
    expect(desk.shell.named('capture_start')).toHaveLength(0);
  });

  it('asks for the saved recording when the stop did not answer with it', async () => {
    await open((d) =>
      d.shell.on('capture_stop', () => {
        const id = d.active!;
        d.active = null;
        d.recordings.set(id, capture(id, d.audioBytes));
        return { ...d.status(), id };
      }),
    );
    const { id } = await startCapturing();
    await owner.dispatch(cmd('stop', id));
    await flush();
    expect(desk.shell.named('capture_get').at(-1)).toEqual({ id });
    expect(desk.shell.named('capture_import')).toEqual([{ id }]);
    expect(owner.snapshot).toMatchObject({ state: 'queued', audio_saved: true });
  });

  it('reserves the id while the recording lookup is still unanswered, and starts only after both', async () => {
    let answer: (value: null) => void = () => {};
    await open((d) => d.shell.on('capture_get', () => new Promise((resolve) => (answer = resolve))));
    const id = newIdentifier();
    await owner.dispatch(cmd('start', id));
    await flush();
    expect(desk.reserved.has(id)).toBe(true);
    expect(desk.shell.named('capture_start')).toHaveLength(0);
    answer(null);
    await flush();
    expect(owner.snapshot.state).toBe('capturing');
  });

  it('cancels a start that the recorder has not opened yet, deleting nothing', async () => {
    await open((d) => d.shell.on('capture_start', () => new Promise(() => {})));
    const id = newIdentifier();
    await owner.dispatch(cmd('start', id));
    await flush();
    await owner.dispatch(cmd('stop', id));
    await flush();
    expect(owner.snapshot.state).toBe('canceled');
    expect(desk.shell.named('capture_delete')).toHaveLength(0);
  });

  it('ends a tap that recorded no sample as canceled, not failed, and leaves no empty capture', async () => {
    await open((d) => (d.audioBytes = 0));
    const { id } = await startCapturing();
    await owner.dispatch(cmd('stop', id));
    await flush();
    expect(owner.snapshot).toMatchObject({ state: 'canceled', audio_saved: false, error_code: null });
    expect(states()).not.toContain('error');
    expect(desk.recordings.has(id)).toBe(false);
    expect(desk.service.sent('POST', /transcriptions/)).toHaveLength(0);
  });

  it('keeps a finished capture "saved" when no transcription is configured', async () => {
    await open();
    settings = { ...settings, options: null };
    const { id } = await startCapturing();
    await owner.dispatch(cmd('stop', id));
    await flush();
    expect(owner.snapshot).toMatchObject({ state: 'saved', audio_saved: true });
    expect(desk.service.sent('POST', /transcriptions/)).toHaveLength(0);
  });

  it('shows "saving" while settings load, then submits when they arrive', async () => {
    await open();
    settings = { ...settings, loading: true, options: null };
    const { id } = await startCapturing();
    await owner.dispatch(cmd('stop', id));
    await flush();
    expect(owner.snapshot.state).toBe('saving');
    settings = { language: 'en', loading: false, options: cloudOptions() };
    owner.settingsLoaded();
    await flush();
    expect(owner.snapshot.state).toBe('queued');
  });

  it('discards a capture cancelled while recording', async () => {
    await open();
    const { id } = await startCapturing();
    await owner.dispatch(cmd('cancel', id));
    await flush();
    expect(desk.shell.named('capture_stop')).toEqual([{ transcribe: false }]);
    expect(desk.recordings.has(id)).toBe(false);
    expect(owner.snapshot).toMatchObject({ state: 'canceled', audio_saved: false });
    expect(states().slice(-3)).toEqual(['capturing', 'saving', 'canceled']);
  });

  it('never lists a discarded capture as saved audio, not even while it is being deleted', async () => {
    await open();
    const list = new SavedRecordingsList(owner.capture, owner.recorder);
    const seen = new Set<string>();
    list.subscribe(() => list.snapshot.recordings.forEach((r) => seen.add(r.id)));
    const { id } = await startCapturing();
    await owner.dispatch(cmd('cancel', id));
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    expect(desk.recordings.has(id)).toBe(false);
    expect(seen.has(id)).toBe(false);
    list.dispose();
  });

  it('drains an open capture on request, keeping its audio untranscribed', async () => {
    await open();
    const { id } = await startCapturing();
    await owner.stopAndDrain();
    await flush();
    expect(owner.snapshot).toMatchObject({ state: 'canceled', audio_saved: true });
    expect(desk.recordings.get(id)?.byte_length).toBeGreaterThan(0);
    expect(desk.service.sent('POST', /transcriptions/)).toHaveLength(0);
  });

  it('shows the newest saved recording after a reload without pasting it again', async () => {
    const id = newIdentifier();
    await open((d) => {
      d.recordings.set(newIdentifier(), capture(newIdentifier(), 0));
      d.recordings.set(id, capture(id, 640));
      d.attempts.set(id, {
        id,
        request: { recording_id: id, idempotency_key: newIdentifier(), options: {} },
        job: {
          id: newIdentifier(),
          request: { recording_id: id, idempotency_key: '', options: {} },
          created_at_ms: 1,
          updated_at_ms: 2,
          status: { state: 'succeeded', result: { transcript: { raw_text: 'Earlier.' } } },
        },
      });
      d.attempts.get(id)!.job!.request.idempotency_key = d.attempts.get(id)!.request.idempotency_key;
    });
    expect(owner.snapshot).toMatchObject({ session_id: id, state: 'success', revision: 0 });
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(desk.shell.named('deliver_transcript')).toHaveLength(0);
  });

  it('takes over a capture the shell still records after a reload, and pastes its text as the lost page would have', async () => {
    const id = newIdentifier();
    const earlier = newIdentifier();
    await open((d) => {
      d.recordings.set(earlier, capture(earlier, 640));
      d.active = id;
      d.recordings.set(id, capture(id, 0, 'capturing'));
    });
    expect(owner.snapshot).toMatchObject({ session_id: id, state: 'capturing', revision: 0, audio_saved: true });
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    expect(messages.some((m) => m.kind === 'level' && m.session_id === id)).toBe(true);
    expect((await owner.dispatch(cmd('stop', id))).outcome).toBe('accepted');
    await flush();
    expect(desk.shell.named('capture_stop')).toEqual([{ transcribe: true }]);
    const [request] = desk.service.sent('POST', /\/transcriptions$/) as { data: Record<string, unknown> }[];
    expect(request.data).toMatchObject({ recording_id: id });
    const job = desk.finish(lastJob());
    await flush();
    expect(desk.shell.named('deliver_transcript')).toEqual([{ sessionId: id, jobId: job.id, text: 'Hello there.' }]);
    expect(owner.snapshot.state).toBe('success');
  });

  it.each([
    ['saved and never submitted', 'saved'],
    // Its request is kept before it is sent: sent again under the same key, the service answers
    // with the job it already runs rather than transcribing the recording a second time.
    ['submitted, its answer lost with the page', 'sent'],
    ['already submitted', 'answered'],
  ] as const)('hands on a dictation a lost page stopped, %s, and pastes its text once', async (_, left) => {
    const id = newIdentifier();
    const key = newIdentifier();
    let jobId = '';
    await open((d) => {
      d.recordings.set(id, capture(id, 640));
      d.carried = id;
      if (left === 'saved') return;
      const request = { recording_id: id, idempotency_key: key, options: cloudOptions() };
      if (left === 'sent') return void d.attempts.set(id, { id, request });
      jobId = newIdentifier();
      const job = { id: jobId, request, created_at_ms: 1, updated_at_ms: 1, status: { state: 'queued' as const }, recovery: { attempts_started: 0 } };
      d.jobs.set(jobId, job);
      d.attempts.set(id, { id, request, job: structuredClone(job) });
    });
    await flush();
    // The shell stopped the microphone already: nothing is stopped again.
    expect(desk.shell.named('capture_stop')).toEqual([]);
    const posted = desk.service.sent('POST', /\/transcriptions$/) as { data: Record<string, unknown> }[];
    expect(posted.map((r) => r.data.recording_id)).toEqual(left === 'answered' ? [] : [id]);
    if (left === 'sent') expect(posted[0].data).toEqual({ recording_id: id, idempotency_key: key, options: cloudOptions() });
    expect(owner.snapshot).toMatchObject({ session_id: id, audio_saved: true });
    const job = desk.finish(left === 'answered' ? jobId : lastJob());
    await flush();
    expect(desk.shell.named('deliver_transcript')).toEqual([{ sessionId: id, jobId: job.id, text: 'Hello there.' }]);
    expect(owner.snapshot.state).toBe('success');
  });
});

describe('commands the owner refuses or answers specially', () => {
  type Case = {
    name: string;
    setup: () => Promise<SessionCommand>;
    outcome: 'accepted' | 'duplicate' | 'rejected';
    code?: string;
  };
  const cases: Case[] = [
    { name: 'an old epoch', setup: async () => ({ ...cmd('snapshot', null), epoch: newIdentifier() }), outcome: 'rejected', code: 'stale_epoch' },
    {
      name: 'a start while capturing',
      setup: async () => (await startCapturing(), cmd('start', newIdentifier())),
      outcome: 'rejected',
      code: 'busy',
    },
    {
      name: 'a retry while capturing',
      setup: async () => cmd('retry', (await startCapturing()).id),
      outcome: 'rejected',
      code: 'busy',
    },
    {
      name: 'a stop for another session',
      setup: async () => (await startCapturing(), cmd('stop', newIdentifier())),
      outcome: 'rejected',
      code: 'stale_session',
    },
    {
      name: 'a command id reused for another command',
      setup: async () => {
        const first = cmd('snapshot', null);
        await owner.dispatch(first);
        return { ...cmd('start', newIdentifier()), command_id: first.command_id };
      },
      outcome: 'rejected',
      code: 'invalid_message',
    },
    {
      name: 'the same command twice',
      setup: async () => {
        const first = cmd('snapshot', null);
        await owner.dispatch(first);
        return first;
      },
      outcome: 'duplicate',
    },
    {
      name: 'a refused command sent again',
      setup: async () => {
        await startCapturing();
        const refused = cmd('stop', newIdentifier());
        await owner.dispatch(refused);
        return refused;
      },
      outcome: 'rejected',
      code: 'stale_session',
    },
    {
      name: 'a start during the stop task that is cancelled while it waits',
      setup: async () => {
        desk.shell.on('capture_stop', () => new Promise((resolve) => setTimeout(() => resolve(desk.status()), 50)));
        const { id } = await startCapturing();
        await owner.dispatch(cmd('stop', id));
        const next = cmd('start', newIdentifier());
        const answer = owner.dispatch(next);
        await owner.dispatch(cmd('cancel', next.session_id));
        desk.active = null;
        await vi.advanceTimersByTimeAsync(50);
        expect(await answer).toMatchObject({ outcome: 'rejected', error_code: 'canceled' });
        return next;
      },
      outcome: 'rejected',
      code: 'canceled',
    },
    {
      name: 'a start already waiting for the stop task',
      setup: async () => {
        desk.shell.on('capture_stop', () => new Promise((resolve) => setTimeout(() => resolve(desk.status()), 50)));
        const { id } = await startCapturing();
        await owner.dispatch(cmd('stop', id));
        const waiting = cmd('start', newIdentifier());
        void owner.dispatch(waiting);
        return cmd('start', waiting.session_id);
      },
      outcome: 'duplicate',
    },
  ];

  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_, c) => {
    await open();
    const command = await c.setup();
    const ack = await owner.dispatch(command);
    expect(ack).toMatchObject({ kind: 'ack', command_id: command.command_id, outcome: c.outcome, error_code: c.code ?? null });
    expect(ack.epoch).toBe(owner.snapshot.epoch);
  });

  it('answers "owner_unavailable" until the saved dictations are loaded', async () => {
    desk = new FakeDesktop();
    let release!: () => void;
    const deps = desk.trackerDeps();
    const loading = new Promise<void>((resolve) => (release = resolve));
    const early = SessionOwner.build({
      settings: () => ({ language: 'en', loading: false, options: null }),
      tracker: { ...deps, load: async () => (await loading, []) },
    });
    const loaded = early.load();
    const ack = await early.dispatch({
      version: 1,
      kind: 'command',
      epoch: early.snapshot.epoch,
      command_id: newIdentifier(),
      action: 'snapshot',
      session_id: null,
    });
    expect(ack).toMatchObject({ outcome: 'rejected', error_code: 'owner_unavailable' });
    release();
    await loaded;
    early.jobs.dispose();
  });

  it('forgets the oldest of 257 cached commands, which then counts as new', async () => {
    await open();
    const first = cmd('snapshot', null);
    await owner.dispatch(first);
    for (let i = 0; i < 256; i += 1) await owner.dispatch(cmd('snapshot', null));
    expect((await owner.dispatch(first)).outcome).toBe('accepted');
  });

  it('fails a command that is not a valid command message', async () => {
    await open();
    await expect(owner.dispatch(JSON.stringify({ ...cmd('stop', null) }))).rejects.toThrow('invalid_message');
    await expect(owner.dispatch(JSON.stringify({ ...owner.snapshot }))).rejects.toThrow('invalid_message');
  });
});

describe('detached dictations', () => {
  it('pastes an earlier dictation that finishes after the next one started', async () => {
    await open();
    const waiting: number[] = [];
    owner.subscribeWaiting(() => waiting.push(owner.waiting));
    const first = await dictate();
    expect(owner.snapshot.state).toBe('queued');
    const second = await startCapturing();
    expect(owner.waiting).toBe(1);
    desk.finish(first.jobId);
    await flush();
    expect(desk.shell.named('deliver_transcript')).toEqual([{ sessionId: first.id, jobId: first.jobId, text: 'Hello there.' }]);
    expect(owner.waiting).toBe(0);
    expect(waiting.slice(-2)).toEqual([1, 0]);
    expect(owner.snapshot).toMatchObject({ session_id: second.id, state: 'capturing' });
  });

  it('settles without pasting when the detached job fails or the dictation was a retry', async () => {
    await open();
    const first = await dictate();
    await startCapturing();
    desk.failJob(first.jobId);
    await flush();
    expect(owner.waiting).toBe(0);
    expect(desk.shell.named('deliver_transcript')).toHaveLength(0);
  });

  it('keeps only the 16 newest; the oldest is no longer pasted', async () => {
    await open();
    const earlier: { id: string; jobId: string }[] = [];
    for (let i = 0; i < 17; i += 1) earlier.push(await dictate());
    await startCapturing();
    expect(owner.waiting).toBe(16);
    desk.finish(earlier[0].jobId);
    desk.finish(earlier[1].jobId);
    await flush();
    expect(desk.shell.named('deliver_transcript').map((d) => d.sessionId)).toEqual([earlier[1].id]);
  });
});

describe('discards', () => {
  it('waits out the undo window; keeping within it deletes nothing', async () => {
    await open();
    const { id } = await dictate();
    expect((await owner.discardWithUndo(5000)).outcome).toBe('accepted');
    expect(owner.snapshot.state).toBe('canceled');
    expect(desk.service.sent('POST', /cancel-retries$/)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(owner.keep(id)).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    await flush();
    expect(desk.recordings.has(id)).toBe(true);
  });

  it('deletes after the window, then answers that nothing is left to keep', async () => {
    await open();
    const { id } = await dictate();
    await owner.discardWithUndo(5000);
    await vi.advanceTimersByTimeAsync(5000);
    await flush();
    expect(desk.recordings.has(id)).toBe(false);
    expect(desk.attempts.has(id)).toBe(false);
    expect(owner.keep(id)).toBe(false);
    expect(owner.snapshot).toMatchObject({ state: 'canceled', audio_saved: false });
  });

  it('retries a failing deletion every 2 s, 60 times in all, then leaves the recording', async () => {
    await open();
    desk.deleteFailures = 1000;
    const { id } = await dictate();
    await owner.dispatch(cmd('cancel', id));
    for (let i = 0; i < discardAttempts + 5; i += 1) {
      await vi.advanceTimersByTimeAsync(2000);
      await flush(2);
    }
    expect(desk.shell.named('capture_delete')).toHaveLength(discardAttempts);
    expect(desk.recordings.has(id)).toBe(true);
  });
});

describe('retries', () => {
  it('reports "audio_missing" for a recording without audio and resubmits one with audio', async () => {
    const empty = newIdentifier();
    const full = newIdentifier();
    await open((d) => {
      d.recordings.set(empty, capture(empty, 0));
      d.recordings.set(full, capture(full, 640));
    });
    await owner.dispatch(cmd('retry', empty));
    await flush();
    expect(owner.snapshot).toMatchObject({ session_id: empty, state: 'error', error_code: 'audio_missing', audio_saved: false });
    const retry = cmd('retry', full);
    await owner.dispatch(retry);
    await flush();
    expect(owner.snapshot).toMatchObject({ session_id: full, state: 'queued' });
    desk.finish(lastJob());
    await flush();
    // A retried dictation is never pasted.
    expect(owner.snapshot.state).toBe('success');
    expect(desk.shell.named('deliver_transcript')).toHaveLength(0);
    expect((await owner.dispatch(cmd('retry', full, retry.command_id))).outcome).toBe('duplicate');
  });
});
