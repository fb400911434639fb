// Results that appear away from the control that asked for them are brought into view: a result
// far down a scrolled panel, or one hidden under a sticky bar or a footer, is scrolled to the centre.
import { useEffect, useRef } from 'react';

// Whether the point is on the element itself rather than on something drawn over it (or nothing,
// when it is outside the window).
function showsAt(element: Element, x: number, y: number): boolean {
  const top = document.elementFromPoint(x, y);
  return top !== null && (top === element || element.contains(top));
}

export function reveal(element: Element | null): void {
  if (!element) return;
  const r = element.getBoundingClientRect();
  const x = r.left + Math.min(r.width / 2, 24);
  const seen = showsAt(element, x, r.top + 2) && showsAt(element, x, r.bottom - 2);
  if (!seen) element.scrollIntoView({ block: 'center', behavior: 'auto' });
}

// Content drawn just after a result (a refreshed list above it) can push it away again, so for a
// short while after it appears every redraw checks it once more.
const settleMs = 2000;

// A ref for the element that shows `result`; each new result (anything but null, undefined, false
// or '') is brought into view once it is drawn.
export function useReveal<T extends Element>(result: unknown) {
  const ref = useRef<T>(null);
  const since = useRef(0);
  const shown = result !== null && result !== undefined && result !== false && result !== '';
  useEffect(() => {
    since.current = performance.now();
  }, [result]);
  useEffect(() => {
    if (shown && performance.now() - since.current < settleMs) reveal(ref.current);
  });
  return ref;
}
