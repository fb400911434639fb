import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { capture, FakeDesktop } from '../test/desktop';
import { flush } from '../test/fakes';
import { NativeCaptureAdapter } from './captureAdapter';
import { SavedRecordingsList } from './savedRecordings';

const older = '1b4e28ba-2fa1-41d2-883f-0016d3cca427';
const newer = '0f8fad5b-d9cb-469f-a165-70867728950e';
const empty = '7c9e6679-7425-40de-944b-e07fc1f90ae7';

let desk: FakeDesktop;
let adapter: NativeCaptureAdapter;
let list: SavedRecordingsList;
const recorder = { start: vi.fn(), stop: vi.fn() };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  desk = new FakeDesktop();
  desk.service.route('GET', '/native/audio/[0-9a-f-]+', (_, path) => ({ status: 200, body: path.endsWith(empty) ? '' : 'RIFF' }));
  adapter = new NativeCaptureAdapter();
});
afterEach(() => {
  list.dispose();
  adapter.dispose();
  vi.useRealTimers();
});

describe('saved recordings list', () => {
  it('lists newest first and selects the newest capture that holds audio', async () => {
    desk.recordings.set(older, capture(older, 640, 'complete', 1000));
    desk.recordings.set(empty, capture(empty, 0, 'interrupted', 3000));
    list = new SavedRecordingsList(adapter, recorder);
    await flush();
    expect(list.snapshot.recordings.map((r) => r.id)).toEqual([empty, older]);
    expect(list.snapshot.selectedId).toBe(older);
    expect(list.snapshot.recordings.find((r) => r.id === older)?.url).toMatch(/^blob:/);
    expect(list.snapshot.recordings.find((r) => r.id === empty)?.url).toBe('');
  });

  it('keeps the rows of unchanged captures through a full refresh, and renews a changed one', async () => {
    desk.recordings.set(older, capture(older, 640, 'complete', 1000));
    desk.recordings.set(newer, capture(newer, 640, 'capturing', 2000));
    list = new SavedRecordingsList(adapter, recorder);
    await flush();
    const [newRow, oldRow] = list.snapshot.recordings;
    desk.recordings.set(newer, capture(newer, 900, 'complete', 2000));
    await list.restore();
    const [renewed, kept] = list.snapshot.recordings;
    expect(kept).toBe(oldRow);
    expect(renewed).not.toBe(newRow);
    expect(renewed).toMatchObject({ id: newer, bytes: 900, metadata: { capture_state: 'complete' } });
  });

  it('selects the capture a dictation just finished', async () => {
    desk.recordings.set(older, capture(older, 640, 'complete', 1000));
    list = new SavedRecordingsList(adapter, recorder);
    await flush();
    await adapter.start('en', newer);
    await adapter.stopAndDrain(true);
    await flush();
    expect(list.snapshot.recordings.map((r) => r.id)).toEqual([newer, older]);
    expect(list.snapshot.selectedId).toBe(newer);
  });

  it('never lets a full list read before a single refresh bring back stale data', async () => {
    desk.recordings.set(older, capture(older, 640, 'complete', 1000));
    let answer!: (value: unknown) => void;
    desk.shell.on('capture_list', () => new Promise((resolve) => (answer = resolve)));
    list = new SavedRecordingsList(adapter, recorder);
    const stale = [capture(older, 640, 'complete', 1000), capture(newer, 0, 'capturing', 2000)];
    desk.shell.on('capture_list', () => stale);
    await adapter.start('en', newer);
    await adapter.stopAndDrain(false);
    await flush();
    answer(stale);
    await flush();
    expect(list.snapshot.recordings.find((r) => r.id === newer)?.bytes).toBe(32_000);
  });

  it('drops a recording the discard of a cancelled dictation deleted, also when its read was on the way', async () => {
    desk.recordings.set(older, capture(older, 640, 'complete', 1000));
    list = new SavedRecordingsList(adapter, recorder);
    await flush();
    let answer!: (value: unknown) => void;
    const read = desk.recordings;
    desk.shell.on('capture_get', ({ id }) => {
      const found = read.get(id as string) ?? null;
      return new Promise((resolve) => (answer = () => resolve(found)));
    });
    await adapter.start('en', newer);
    await adapter.stopAndDrain(false);
    await adapter.deleteRecording(newer);
    answer(undefined);
    await flush();
    expect(list.snapshot.recordings.map((r) => r.id)).toEqual([older]);
    await adapter.deleteRecording(older);
    await flush();
    expect(list.snapshot.recordings).toEqual([]);
    expect(list.snapshot.selectedId).toBeNull();
  });

  it('reports a failed deletion and keeps the row', async () => {
    desk.recordings.set(older, capture(older, 640, 'complete', 1000));
    desk.deleteFailures = 1;
    list = new SavedRecordingsList(adapter, recorder);
    await flush();
    await list.deleteRecording(older);
    expect(list.snapshot.error).toBe('Could not delete this recording. Stop capture first, then retry deleting.');
    await list.deleteRecording(older);
    await flush();
    expect(list.snapshot.recordings).toEqual([]);
    expect(list.snapshot.selectedId).toBeNull();
  });

  it('follows the elapsed time every 250 ms while recording, shown as requesting until the microphone delivers', async () => {
    list = new SavedRecordingsList(adapter, recorder);
    await flush();
    desk.listening = false;
    await adapter.start('en', newer);
    expect(list.snapshot.state).toBe('requesting');
    desk.listening = true;
    await vi.advanceTimersByTimeAsync(250);
    await flush();
    expect(list.snapshot.state).toBe('recording');
    expect(list.snapshot.elapsed).toBe(500);
  });
});
