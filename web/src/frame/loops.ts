// When the page's looping animations may run. Without a GPU every frame of a loop is painted in
// software on the page's one thread, which a dictation's start and its text wait for; so loops
// run only while someone can be watching the window, and while a dictation is under way only
// those that show progress run (the decorative ones wait). The root element's `data-loops` says
// which run; the style sheet stops the others, and the decorative ones wherever nothing composites
// the page.

import { watchWindow } from '../page/watched';

export type Loops = 'all' | 'progress' | 'none';

export function loopsFor(watched: boolean, dictating: boolean): Loops {
  if (!watched) return 'none';
  return dictating ? 'progress' : 'all';
}

// Keeps `data-loops` current from whether the window is watched and `dictating`, asked again
// whenever `subscribe` tells of a change. Returns the function that stops it.
export function holdLoops(dictating: () => boolean, subscribe: (changed: () => void) => () => void, win: Window = window): () => void {
  const root = win.document.documentElement;
  const apply = () => {
    const loops = loopsFor(watch.watched(), dictating());
    // Frequent messages (levels) change nothing: an unchanged attribute is not written again.
    if (root.dataset.loops !== loops) root.dataset.loops = loops;
  };
  const watch = watchWindow(apply, win);
  const unsubscribe = subscribe(apply);
  apply();
  return () => {
    watch.stop();
    unsubscribe();
  };
}
