import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paceWhileUnwatched, readWhileWatched } from './watched';

// A window with just what the watch reads: focus, blur and the document's visibility.
function fakeWindow(focused: boolean) {
  const listeners = new Map<string, Set<() => void>>();
  const on = (name: string, f: () => void) => (listeners.get(name) ?? listeners.set(name, new Set()).get(name)!).add(f);
  const off = (name: string, f: () => void) => listeners.get(name)?.delete(f);
  const fire = (name: string) => [...(listeners.get(name) ?? [])].forEach((f) => f());
  const document = { visibilityState: 'visible', hasFocus: () => focused, addEventListener: on, removeEventListener: off };
  const win = { document, addEventListener: on, removeEventListener: off } as unknown as Window;
  return {
    win,
    focus: () => fire('focus'),
    blur: () => fire('blur'),
    hide: () => {
      document.visibilityState = 'hidden';
      fire('visibilitychange');
    },
    listening: () => [...listeners.values()].reduce((n, s) => n + s.size, 0),
  };
}

describe('reads while the window is watched', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('repeats only while watched, and reads at once when watched again', async () => {
    const w = fakeWindow(true);
    const read = vi.fn(async () => {});
    const reads = readWhileWatched(read, 1000, w.win);
    await vi.advanceTimersByTimeAsync(3500);
    expect(read).toHaveBeenCalledTimes(4);
    w.blur();
    expect(reads.current()).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(read).toHaveBeenCalledTimes(4);
    w.focus();
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(5);
    await vi.advanceTimersByTimeAsync(1000);
    expect(read).toHaveBeenCalledTimes(6);
    w.hide();
    await vi.advanceTimersByTimeAsync(5000);
    expect(read).toHaveBeenCalledTimes(6);
    reads.stop();
    expect(w.listening()).toBe(0);
  });

  it('reads on demand from behind, after a running read rather than beside it', async () => {
    const w = fakeWindow(false);
    let finish: () => void = () => {};
    let active = 0;
    let most = 0;
    const read = vi.fn(
      () =>
        new Promise<void>((resolve) => {
          most = Math.max(most, ++active);
          finish = () => {
            active -= 1;
            resolve();
          };
        }),
    );
    const reads = readWhileWatched(read, 1000, w.win);
    expect(read).toHaveBeenCalledTimes(1);
    let fresh = false;
    void reads.now().then(() => (fresh = true));
    void reads.now();
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(2);
    expect(fresh).toBe(false);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(fresh).toBe(true);
    expect(most).toBe(1);
    // Behind, nothing repeats.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(read).toHaveBeenCalledTimes(2);
    expect(reads.current()).toBe(false);
    reads.stop();
  });
});

describe('changes paced while the window is unwatched', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs at once while watched; behind, holds them in order for one period or until watched again', () => {
    const w = fakeWindow(true);
    const ran: string[] = [];
    const pace = paceWhileUnwatched(300, 10_000, w.win);
    pace.run(() => ran.push('watched'));
    expect(ran).toEqual(['watched']);

    w.blur();
    pace.run(() => ran.push('a'));
    vi.advanceTimersByTime(200);
    pace.run(() => ran.push('b'));
    expect(ran).toEqual(['watched']);
    // The period runs from the first held change, so a stream of changes still shows.
    vi.advanceTimersByTime(100);
    expect(ran).toEqual(['watched', 'a', 'b']);

    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    pace.run(() => {
      throw new Error('a failing view');
    });
    pace.run(() => ran.push('c'));
    w.focus();
    expect(ran).toEqual(['watched', 'a', 'b', 'c']);
    expect(logged).toHaveBeenCalledOnce();
    logged.mockRestore();
    vi.advanceTimersByTime(1000);
    expect(ran).toEqual(['watched', 'a', 'b', 'c']);

    w.hide();
    pace.run(() => ran.push('d'));
    pace.stop();
    expect(ran).toEqual(['watched', 'a', 'b', 'c', 'd']);
    expect(w.listening()).toBe(0);
  });

  it('while held, shows nothing new behind, however long; the release shows it after its own task', () => {
    const w = fakeWindow(false);
    const ran: string[] = [];
    const pace = paceWhileUnwatched(300, 10_000, w.win);
    pace.run(() => ran.push('a'));
    pace.hold(true);
    pace.run(() => ran.push('b'));
    vi.advanceTimersByTime(5000);
    expect(ran).toEqual([]);
    pace.hold(false);
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(ran).toEqual(['a', 'b']);

    // A release before the period is up changes nothing; a watched window shows at once even held.
    pace.hold(true);
    pace.run(() => ran.push('c'));
    pace.hold(false);
    vi.advanceTimersByTime(299);
    expect(ran).toEqual(['a', 'b']);
    vi.advanceTimersByTime(1);
    expect(ran).toEqual(['a', 'b', 'c']);
    pace.hold(true);
    pace.run(() => ran.push('d'));
    w.focus();
    expect(ran).toEqual(['a', 'b', 'c', 'd']);
    pace.stop();
  });

  it('a hold past its limit catches up at the pace again, and its release flushes nothing twice', () => {
    const w = fakeWindow(false);
    const ran: string[] = [];
    const pace = paceWhileUnwatched(300, 1000, w.win);
    pace.hold(true);
    pace.run(() => ran.push('a'));
    vi.advanceTimersByTime(900);
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(300);
    expect(ran).toEqual(['a']);
    pace.run(() => ran.push('b'));
    vi.advanceTimersByTime(300);
    expect(ran).toEqual(['a', 'b']);
    pace.hold(false);
    vi.advanceTimersByTime(1000);
    expect(ran).toEqual(['a', 'b']);
    pace.stop();
  });
});
