// The page's two roads to the program: the shell's named commands and "quorin-" events, and the
// in-process service reached by same-origin requests under "/api/". Both are looked up on the
// global scope at call time, so tests can put fakes there.
import { readReply, type ArgsParameter, type CommandName, type ReplyOf } from './commands';

type Listener = (payload: unknown) => void;

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, listener: Listener): () => void;
}

declare global {
  var __QUORIN__: ShellBridge | undefined;
}

export const productName = 'Velloran Dictate';

// The origins under which the shell serves its embedded pages.
const applicationOrigins = ['quorin://localhost'];

export function isDesktopHost(): boolean {
  return globalThis.__QUORIN__ !== undefined && applicationOrigins.includes(globalThis.location?.origin ?? '');
}

// A failure arrives as the command's sentence (a string) or as an error; a reply of the wrong
// shape is an error too.
export function callCommand<N extends CommandName>(name: N, ...[args]: ArgsParameter<N>): Promise<ReplyOf<N>> {
  const bridge = globalThis.__QUORIN__;
  if (!bridge) return Promise.reject(new Error('Native host unavailable.'));
  return bridge.invoke(name, args ?? {}).then((reply) => readReply(name, reply));
}

export async function listenEvent(name: string, handler: Listener): Promise<() => void> {
  const bridge = globalThis.__QUORIN__;
  if (!bridge) throw new Error('Native host unavailable.');
  return bridge.listen(name, handler);
}

// A subscription that ends with its owner, also when it completes after the owner closed.
export function subscribe(event: string, handler: Listener): () => void {
  let stop: (() => void) | null = null;
  let closed = false;
  listenEvent(event, handler).then(
    (unlisten) => (closed ? unlisten() : (stop = unlisten)),
    () => {},
  );
  return () => {
    closed = true;
    stop?.();
  };
}

// The text a failure shows: a command's sentence unchanged, else the error's message.
export function failureText(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message !== '') return error.message;
  return fallback;
}
