// The plain pages' road to the shell: its named commands and "quorin-" events. Outside the shell
// every call answers null and listening does nothing, so a page still renders for inspection.
/**
 * @template {import('./types').PlainCommand} N
 * @param {N} command
 * @param {import('./types').PlainArgs<N> | Record<string, never>} [args]
 * @returns {Promise<import('./types').PlainReply<N> | null>}
 */
export function call(command, args = {}) {
  const bridge = globalThis.__QUORIN__;
  if (!bridge) return Promise.resolve(null);
  // The reply is taken to be what the page expects; the page checks it.
  return Promise.resolve().then(() => /** @type {Promise<import('./types').PlainReply<N>>} */ (bridge.invoke(command, args)));
}

// The payload is taken to be what the handler expects; each handler checks it.
/**
 * @template T
 * @param {string} event
 * @param {(payload: T) => void} handler
 * @returns {Promise<() => void>}
 */
export function listen(event, handler) {
  const bridge = globalThis.__QUORIN__;
  if (!bridge) return Promise.resolve(() => {});
  return Promise.resolve(bridge.listen(event, /** @type {(payload: unknown) => void} */ (handler)));
}

// Resolves after two animation frames: a frame showing the change has been produced.
export function afterTwoFrames() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}
