// The plain pages' road to the shell: its named commands and "quorin-" events. Outside the shell
// every call answers null and listening does nothing, so a page still renders for inspection.
export function call(command, args = {}) {
  const bridge = globalThis.__QUORIN__;
  if (!bridge) return Promise.resolve(null);
  return Promise.resolve().then(() => bridge.invoke(command, args));
}

export function listen(event, handler) {
  const bridge = globalThis.__QUORIN__;
  if (!bridge) return Promise.resolve(() => {});
  return Promise.resolve(bridge.listen(event, handler));
}

// Resolves after two animation frames: a frame showing the change has been produced.
export function afterTwoFrames() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}
