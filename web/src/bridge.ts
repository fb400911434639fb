// The shell's page bridge: named commands answered with a JSON value or rejected with a sentence,
// and events whose names begin with "quorin-".
type Listener = (payload: unknown) => void;

interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, listener: Listener): () => void;
}

declare global {
  interface Window {
    __QUORIN__?: ShellBridge;
    quorinDesktopSnapshot?: () => unknown;
  }
}

export const productName = 'Velloran Dictate';

export function inShell(): boolean {
  return window.__QUORIN__ !== undefined;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!window.__QUORIN__) return Promise.reject('Open this page in Velloran Dictate.');
  return window.__QUORIN__.invoke(command, args) as Promise<T>;
}

export function listen(event: string, listener: Listener): () => void {
  return window.__QUORIN__ ? window.__QUORIN__.listen(event, listener) : () => {};
}
