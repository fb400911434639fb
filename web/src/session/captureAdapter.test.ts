import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDesktop } from '../test/desktop';
import { flush } from '../test/fakes';
import { NativeCaptureAdapter, recordingFileName } from './captureAdapter';

let desk: FakeDesktop;
let adapter: NativeCaptureAdapter;
let levels: number[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  desk = new FakeDesktop();
  adapter = new NativeCaptureAdapter();
  levels = [];
  adapter.subscribeLevel((rms) => levels.push(rms));
});
afterEach(() => {
  adapter.dispose();
  vi.useRealTimers();
});

const id = '1b4e28ba-2fa1-41d2-883f-0016d3cca427';

describe('native capture adapter', () => {
  it('ignores a second start while requesting, recording or stopping', async () => {
    desk.shell.on('capture_stop', () => new Promise((resolve) => setTimeout(() => resolve({ ...desk.status(), active: false }), 10)));
    const first = adapter.start('en', id);
    void adapter.start('en');
    await first;
    void adapter.start('en');
    const stopping = adapter.stopAndDrain(true);
    void adapter.start('en');
    await vi.advanceTimersByTimeAsync(10);
    await stopping;
    expect(desk.shell.named('capture_start')).toEqual([{ id, language: 'en' }]);
  });

  it('carries out a stop pressed during the start with one untranscribed capture_stop', async () => {
    let answer!: (status: unknown) => void;
    desk.shell.on('capture_start', () => new Promise((resolve) => (answer = resolve)));
    const start = adapter.start('he', id);
    const stop = adapter.stopAndDrain(true);
    const again = adapter.stopAndDrain(true);
    await flush(2);
    answer({ ...desk.status(), active: true, id });
    await Promise.all([start, stop, again]);
    expect(desk.shell.named('capture_stop')).toEqual([{ transcribe: false }]);
    expect(adapter.snapshot.state).toBe('idle');
  });

  it('applies only pushes about its own capture, after the start has answered', async () => {
    let answer!: (status: unknown) => void;
    desk.shell.on('capture_start', () => new Promise((resolve) => (answer = resolve)));
    const start = adapter.start('en', id);
    await flush(2);
    desk.shell.emit('quorin-capture-status', { ...desk.status(), active: false, id });
    expect(adapter.snapshot.state).toBe('requesting');
    answer({ ...desk.status(), active: true, id, elapsed: 10 });
    await start;
    desk.shell.emit('quorin-capture-status', { ...desk.status(), active: true, id: '6fa459ea-ee8a-4ca4-894e-db77e160355e', elapsed: 99 });
    expect(adapter.snapshot).toMatchObject({ state: 'recording', elapsed: 10 });
    desk.shell.emit('quorin-capture-status', { ...desk.status(), active: true, id, elapsed: 20 });
    expect(adapter.snapshot.elapsed).toBe(20);
  });

  it('delivers each level once, by sequence, and none for sequence 0', async () => {
    await adapter.start('en', id);
    for (const [sequence, rms] of [
      [0, 0.9],
      [5, 0.1],
      [5, 0.2],
      [4, 0.3],
      [6, 0.4],
    ])
      desk.shell.emit('quorin-capture-status', { ...desk.status(), active: true, id, level_sequence: sequence, rms, peak: 1 });
    expect(levels).toEqual([0.1, 0.4]);
  });

  it('polls every 100 ms from the previous answer and stops the capture when a poll fails', async () => {
    desk.active = id;
    await adapter.start('en', id);
    await vi.advanceTimersByTimeAsync(99);
    expect(desk.shell.named('capture_status')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(desk.shell.named('capture_status')).toHaveLength(1);
    desk.shell.on('capture_status', () => {
      throw 'Native recorder is unavailable.';
    });
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    expect(desk.shell.named('capture_stop')).toEqual([{ transcribe: false }]);
    expect(adapter.snapshot.state).toBe('idle');
  });

  it.each([
    ['the shell’s sentence', () => Promise.reject('Recorder unavailable.'), 'Recorder unavailable.'],
    ['an error’s message', () => Promise.reject(new Error('Gone.')), 'Gone.'],
    ['the default text', () => Promise.reject(null), 'Cannot start the native microphone. Check system permissions, input device and disk space.'],
  ])('a failed start ends idle with %s', async (_, failure, text) => {
    desk.shell.on('capture_start', failure);
    await adapter.start('en', id);
    expect(adapter.snapshot).toMatchObject({ state: 'idle', error: text });
  });

  it('ends idle with the final-save error when capture_stop fails, and refuses to delete the active capture', async () => {
    await adapter.start('en', id);
    await expect(adapter.deleteRecording(id)).rejects.toThrow('Stop recording first.');
    expect(desk.shell.named('capture_delete')).toHaveLength(0);
    desk.shell.on('capture_stop', () => Promise.reject('Recorder unavailable.'));
    await adapter.stopAndDrain(true);
    expect(adapter.snapshot).toMatchObject({
      state: 'idle',
      error: 'Native capture could not confirm its final save. Relaunch Velloran Dictate to recover retained audio.',
    });
  });

  it('names saved audio files by time and type', () => {
    const at = Date.UTC(2026, 0, 2, 3, 4, 5, 678);
    expect(recordingFileName({ created_at_ms: at, mime_type: 'audio/wav' })).toBe('velloran-dictate-2026-01-02T03-04-05-678Z.wav');
    expect(
      ['audio/mp4', 'audio/ogg; codecs=opus', 'audio/webm', 'audio/x-unknown'].map((t) =>
        recordingFileName({ created_at_ms: at, mime_type: t }).split('.').pop(),
      ),
    ).toEqual(['m4a', 'ogg', 'webm', 'webm']);
  });
});
