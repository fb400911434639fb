import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeService, FakeShell, flush, install, ok } from '../test/fakes';
import { ModeProvidersPoll, providersPollMs, type TextModelChoice } from './modeProviders';

const choice = (model: string, configured = true): TextModelChoice => ({
  selection: { provider: 'openai', model },
  execution_location: 'cloud',
  configured,
});

describe('text-model providers poll', () => {
  let service: FakeService;
  let answers: Array<{ status: number; body: unknown }>;
  let published: TextModelChoice[][];
  let poll: ModeProvidersPoll;
  beforeEach(() => {
    vi.useFakeTimers();
    answers = [];
    published = [];
    service = new FakeService().route('GET', '/api/v1/modes/providers', () => answers.shift() ?? ok([]));
    install(new FakeShell(), service);
    poll = new ModeProvidersPoll((c) => published.push(c));
  });
  afterEach(() => {
    poll.stop();
    vi.useRealTimers();
  });

  it('reads at once and every 3 s; equal answers and failed reads change nothing', async () => {
    answers.push(
      ok([choice('gpt-5-mini')]),
      ok([choice('gpt-5-mini')]),
      { status: 503, body: { api_version: '1', error: { code: 'unavailable', message: 'Down.' } } },
      ok([choice('gpt-5-mini', false)]),
    );
    poll.refresh();
    await flush();
    expect(published).toEqual([[choice('gpt-5-mini')]]);
    for (let i = 0; i < 3; i += 1) {
      await vi.advanceTimersByTimeAsync(providersPollMs);
      await flush();
    }
    expect(service.requests).toHaveLength(4);
    expect(published).toEqual([[choice('gpt-5-mini')], [choice('gpt-5-mini', false)]]);
  });

  it('refresh reads at once and restarts the cycle; stop ends it', async () => {
    poll.refresh();
    await vi.advanceTimersByTimeAsync(providersPollMs - 500);
    poll.refresh();
    await vi.advanceTimersByTimeAsync(providersPollMs - 500);
    expect(service.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(service.requests).toHaveLength(3);
    poll.stop();
    await vi.advanceTimersByTimeAsync(providersPollMs * 3);
    expect(service.requests).toHaveLength(3);
  });
});
