// A scripted shell and service for the page's state machines.
import type { ShellBridge } from '../bridge';
import { readModelCapabilities } from '../service/client';

type Handler = (args: Record<string, unknown>) => unknown;
type Route = (
  init: RequestInit,
  path: string,
) => { status: number; body?: unknown; headers?: Record<string, string> } | Promise<{ status: number; body?: unknown }>;

export class FakeShell implements ShellBridge {
  readonly calls: { name: string; args: Record<string, unknown> }[] = [];
  readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  on(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ name, args: structuredClone(args) });
    const handler = this.handlers.get(name);
    if (!handler) return Promise.reject(`${name} is not available.`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, listener: (payload: unknown) => void): () => void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(listener);
    return () => this.listeners.get(event)?.delete(listener);
  }

  emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(structuredClone(payload));
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  named(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }
}

export class FakeService {
  readonly requests: { method: string; path: string; body: unknown }[] = [];
  readonly routes = new Map<string, Route>();

  route(method: string, path: string | RegExp, answer: Route): this {
    this.routes.set(`${method} ${path instanceof RegExp ? path.source : path}`, answer);
    return this;
  }

  readonly fetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const path = String(input);
    const method = init.method ?? 'GET';
    this.requests.push({ method, path, body: typeof init.body === 'string' ? JSON.parse(init.body) : init.body });
    for (const [key, answer] of this.routes) {
      const [m, pattern] = [key.slice(0, key.indexOf(' ')), key.slice(key.indexOf(' ') + 1)];
      if (m === method && (pattern === path || new RegExp(`^${pattern}$`).test(path))) {
        const reply = await answer(init, path);
        return new Response(reply.body === undefined ? null : JSON.stringify(reply.body), { status: reply.status });
      }
    }
    return new Response(JSON.stringify({ api_version: '1', error: { code: 'not_found', message: 'No route.' } }), { status: 404 });
  };

  sent(method: string, path: RegExp): unknown[] {
    return this.requests.filter((r) => r.method === method && path.test(r.path)).map((r) => r.body);
  }
}

export const ok = (data: unknown) => ({ status: 200, body: { api_version: '1', data } });

export function install(shell: FakeShell, service: FakeService): void {
  globalThis.__QUORIN__ = shell;
  globalThis.fetch = service.fetch as typeof fetch;
}

// Lets queued work and the fake service's replies run; immediates stay real while tests fake the
// timers.
const immediate = (globalThis as unknown as { setImmediate: (callback: () => void) => void }).setImmediate;

export async function flush(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise<void>((resolve) => immediate(resolve));
}

// The rows of the service's model catalog that the tests choose from, as its route answers: cloud
// models, then the catalog models this machine can run.
const row = (provider: string, model: string, input_languages: string[], language_control: string) => ({
  selection: { provider, model },
  input_languages,
  translation_targets: [],
  execution_location: provider === 'local' ? 'self_hosted_server' : 'cloud',
  language_control,
});
export const modelCatalog = {
  presets: [],
  models: [
    row('openai', 'gpt-transcribe', ['en', 'he', 'mixed'], 'Language list; both Hebrew and English for mixed speech.'),
    row('grok', 'grok-voice-transcribe-2.0', ['en'], 'English formatting hint with format=true.'),
    row('local', 'whisper-small', ['en', 'he', 'mixed'], 'Multilingual.'),
    row('local', 'ivrit-turbo', ['he'], 'Hebrew only.'),
    row('local', 'whisper-tiny.en', ['en'], 'English only.'),
  ],
};

// Reads the model catalog the way the page's first service check does.
export async function readCatalog(): Promise<void> {
  const previous = globalThis.fetch;
  globalThis.fetch = new FakeService().route('GET', '/api/v1/language-presets', () => ok(modelCatalog)).fetch as typeof fetch;
  try {
    await readModelCapabilities();
  } finally {
    globalThis.fetch = previous;
  }
}
