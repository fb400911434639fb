// When the page's looping animations may run. Without a GPU every frame of a loop is painted in
// software on the page's one thread, which a dictation's start and its text wait for; so loops
// run only while someone can be watching the window, and while a dictation is under way only
// those that show progress run (the decorative ones wait). The root element's `data-loops` says
// which run; the style sheet stops the others, and the decorative ones wherever nothing composites
// the page.

export type Loops = 'all' | 'progress' | 'none';

export function loopsFor(visible: boolean, focused: boolean, dictating: boolean): Loops {
  if (!visible || !focused) return 'none';
  return dictating ? 'progress' : 'all';
}

// Keeps `data-loops` current from the window's focus, the document's visibility and `dictating`,
// asked again whenever `subscribe` tells of a change. Returns the function that stops it.
export function holdLoops(dictating: () => boolean, subscribe: (changed: () => void) => () => void, win: Window = window): () => void {
  const doc = win.document;
  const root = doc.documentElement;
  let focused = doc.hasFocus();
  const apply = () => {
    const loops = loopsFor(doc.visibilityState === 'visible', focused, dictating());
    // Frequent messages (levels) change nothing: an unchanged attribute is not written again.
    if (root.dataset.loops !== loops) root.dataset.loops = loops;
  };
  const onFocus = () => {
    focused = true;
    apply();
  };
  const onBlur = () => {
    focused = false;
    apply();
  };
  win.addEventListener('focus', onFocus);
  win.addEventListener('blur', onBlur);
  doc.addEventListener('visibilitychange', apply);
  const unsubscribe = subscribe(apply);
  apply();
  return () => {
    win.removeEventListener('focus', onFocus);
    win.removeEventListener('blur', onBlur);
    doc.removeEventListener('visibilitychange', apply);
    unsubscribe();
  };
}
