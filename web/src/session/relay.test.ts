import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cloudOptions, FakeDesktop } from '../test/desktop';
import { flush } from '../test/fakes';
import { resetDeliveries } from './delivery';
import { newIdentifier, type SessionAction } from './messages';
import { SessionOwner } from './owner';
import { installShellRelay } from './relay';

let desk: FakeDesktop;
let owner: SessionOwner;
let undo: () => void;

const command = (action: SessionAction, sessionId: string | null) => ({
  version: 1,
  kind: 'command',
  epoch: owner.snapshot.epoch,
  command_id: newIdentifier(),
  action,
  session_id: sessionId,
});
const sentStates = () =>
  desk.shell
    .named('session_event')
    .map((a) => (a.message as { state?: string }).state)
    .filter(Boolean);

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  resetDeliveries();
  desk = new FakeDesktop();
  desk.shell
    .on('session_event', () => null)
    .on('session_refused', () => null)
    .on('session_waiting', () => null)
    .on('quit_ready', () => null);
  owner = await SessionOwner.open({
    settings: () => ({ language: 'en', loading: false, options: cloudOptions() }),
    tracker: desk.trackerDeps(),
    reserve: desk.reserve,
  });
  undo = await installShellRelay(owner);
});
afterEach(() => {
  undo();
  owner.jobs.dispose();
  vi.useRealTimers();
});

async function startFromShell(): Promise<string> {
  const id = newIdentifier();
  desk.shell.emit('quorin-command', command('start', id));
  await flush();
  expect(owner.snapshot.state).toBe('capturing');
  return id;
}

describe('shell relay', () => {
  it('sends the current snapshot once at once, sets the page globals, then relays every snapshot and level', async () => {
    expect(sentStates()).toEqual(['idle']);
    expect(globalThis.quorinDesktopSnapshot?.().state).toBe('idle');
    expect(globalThis.quorinDesktopTranscriptionReady?.()).toBe(true);
    await startFromShell();
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    expect(sentStates().slice(0, 3)).toEqual(['idle', 'requesting', 'capturing']);
    expect(desk.shell.named('session_event').some((a) => (a.message as { kind: string }).kind === 'level')).toBe(true);
    expect(desk.shell.named('session_event').every((a) => JSON.stringify(a.message).length <= 4096)).toBe(true);
  });

  it('reports a refused start from the shell with its code', async () => {
    await startFromShell();
    const second = newIdentifier();
    desk.shell.emit('quorin-command', command('start', second));
    await flush();
    expect(desk.shell.named('session_refused')).toEqual([{ sessionId: second, code: 'busy' }]);
  });

  it('stops the capture, keeping it untranscribed, when a command payload is malformed', async () => {
    const id = await startFromShell();
    desk.shell.emit('quorin-command', { ...command('stop', id), extra: true });
    await flush();
    expect(desk.shell.named('capture_stop')).toEqual([{ transcribe: false }]);
    expect(owner.snapshot).toMatchObject({ state: 'canceled', audio_saved: true });
  });

  it('drains a capture on quit and then answers quit_ready', async () => {
    await startFromShell();
    desk.shell.emit('quorin-quit', null);
    await flush();
    expect(desk.shell.named('capture_stop')).toEqual([{ transcribe: false }]);
    expect(desk.shell.calls.map((c) => c.name).filter((n) => n === 'capture_stop' || n === 'quit_ready')).toEqual(['capture_stop', 'quit_ready']);
    expect(owner.snapshot.state).toBe('canceled');
  });

  it('drains when the shell refuses a session event', async () => {
    await startFromShell();
    desk.shell.on('session_event', () => Promise.reject('Invalid session event.'));
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    expect(desk.shell.named('capture_stop')).toEqual([{ transcribe: false }]);
  });

  it('sends the waiting count only when it changes', async () => {
    const first = await startFromShell();
    desk.shell.emit('quorin-command', command('stop', first));
    await flush();
    const job = [...desk.jobs.keys()].pop()!;
    await startFromShell();
    desk.finish(job);
    await flush();
    expect(desk.shell.named('session_waiting')).toEqual([{ count: 1 }, { count: 0 }]);
  });
});
