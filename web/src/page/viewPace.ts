// The main window's views of the session follow it at once while someone watches the window. In a
// window nobody watches they catch up together, once a second: without a GPU each repaint of the
// main window is painted in software on the pages' one thread, and a dictation's next step (its text
// on the way to the user's application) would wait behind every repaint its own progress caused.
// Those repaints took half the pages' processor time of each dictation.
import { isDesktopHost } from '../bridge';
import { afterTheStop } from '../session/messages';
import { paceWhileUnwatched, type Pace } from './watched';

export const unwatchedViewPaceMs = 1000;
// An ordinary dictation's text arrives well within it; a slower one catches up once a second after it.
export const dictationHoldLimitMs = 10_000;

let pace: Pace | null = null;
const thePace = () => (pace ??= paceWhileUnwatched(unwatchedViewPaceMs, dictationHoldLimitMs));

// Runs a change of the views, paced; outside the desktop program every change shows at once.
export function paceView(change: () => void): void {
  if (!isDesktopHost()) return change();
  thePace().run(change);
}

// From a dictation's stop to its text, the text's hand-overs pass through the pages' thread, and a
// catch-up drawn then held them up for a third of a second and more on a busy machine: so an
// unwatched window's views wait for the dictation's end. A watched window still follows at once.
export function holdViewsDuring(state: string | undefined): void {
  if (!isDesktopHost()) return;
  // From the stop only: while the user speaks, an unwatched window that can still be seen shows the live draft.
  thePace().hold(afterTheStop(state));
}

// `subscribe` with its listener paced.
export function paced<A extends unknown[]>(subscribe: (listener: (...args: A) => void) => () => void): (listener: (...args: A) => void) => () => void {
  return (listener) => {
    let live = true;
    const off = subscribe((...args) =>
      paceView(() => {
        if (live) listener(...args);
      }),
    );
    return () => {
      live = false;
      off();
    };
  };
}
