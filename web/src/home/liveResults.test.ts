import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { followLive, resultOf, type LiveProcessingResult } from './liveResults';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('live mode results of many jobs', () => {
  it('reads each unsettled job with at most four at once and stops reading settled ones', async () => {
    let inFlight = 0;
    let most = 0;
    const reads: string[] = [];
    const read = async (id: string) => {
      reads.push(id);
      inFlight += 1;
      most = Math.max(most, inFlight);
      await Promise.resolve();
      inFlight -= 1;
      return id === 'pending' ? { bound: true, attempt: null } : { bound: false, attempt: null };
    };
    let last = new Map<string, LiveProcessingResult>();
    const stop = followLive(['a', 'b', 'c', 'd', 'e', 'pending'], new Map(), (m) => (last = m), read);
    await vi.advanceTimersByTimeAsync(10);
    expect(most).toBe(4);
    expect(last.get('a')?.status).toBe('none');
    expect(last.get('pending')?.status).toBe('pending');
    await vi.advanceTimersByTimeAsync(1000);
    expect(reads.filter((r) => r === 'a')).toHaveLength(1);
    expect(reads.filter((r) => r === 'pending')).toHaveLength(2);
    stop();
  });

  it('gives up on a job after three failed reads', async () => {
    let reads = 0;
    const read = async () => {
      reads += 1;
      throw new Error('down');
    };
    let last = new Map<string, LiveProcessingResult>();
    const stop = followLive(['x'], new Map(), (m) => (last = m), read);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads).toBe(3);
    expect(last.get('x')).toEqual({ status: 'unavailable' });
    stop();
  });

  it('shows the selected attempt before the latest one', () => {
    const shown = resultOf({
      bound: true,
      attempt: { state: { state: 'pending' } },
      selected_attempt: { state: { state: 'succeeded', text: 'chosen' } },
      delivery: { pasted: true },
    });
    expect(shown.status).toBe('succeeded');
    expect(shown.delivery).toEqual({ pasted: true });
  });
});
