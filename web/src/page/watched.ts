// Whether someone can be watching the main window: the document is shown and the window has the
// focus. What only keeps the window's view current is read while it is watched, and at once when
// it is watched again, so an idle window behind others wakes nobody.

export interface WindowWatch {
  watched: () => boolean;
  stop: () => void;
}

// Tells `changed` of every focus or visibility change (also ones that leave the answer as it was).
export function watchWindow(changed: () => void, win: Window = window): WindowWatch {
  const doc = win.document;
  // Followed by events: during a blur the document may still say it has the focus.
  let focused = doc.hasFocus();
  const onFocus = () => {
    focused = true;
    changed();
  };
  const onBlur = () => {
    focused = false;
    changed();
  };
  win.addEventListener('focus', onFocus);
  win.addEventListener('blur', onBlur);
  doc.addEventListener('visibilitychange', changed);
  return {
    watched: () => focused && doc.visibilityState === 'visible',
    stop: () => {
      win.removeEventListener('focus', onFocus);
      win.removeEventListener('blur', onBlur);
      doc.removeEventListener('visibilitychange', changed);
    },
  };
}

export interface WatchedReads {
  // Reads now, whether watched or not; while a read runs, once more after it. Resolves when that
  // read has ended.
  now: () => Promise<void>;
  // True while reads repeat, or one runs.
  current: () => boolean;
  stop: () => void;
}

// Runs `read` at once, then `periodMs` after each finished read while the window is watched; a
// window watched again reads at once. Reads never overlap.
export function readWhileWatched(read: () => Promise<unknown> | void, periodMs: number, win: Window = window): WatchedReads {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  let live = true;
  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const run = (): Promise<void> => {
    if (!live) return Promise.resolve();
    if (running)
      return (queued ??= running.then(() => {
        queued = null;
        return run();
      }));
    clear();
    const done = (async () => {
      try {
        await read();
      } catch {
        // Each read reports its own failures.
      }
    })();
    running = done.then(() => {
      running = null;
      if (live && watch.watched()) timer = setTimeout(() => void run(), periodMs);
    });
    return running;
  };
  let wasWatched = false;
  const watch = watchWindow(() => {
    const now = watch.watched();
    if (now && !wasWatched) void run();
    else if (!now) clear();
    wasWatched = now;
  }, win);
  wasWatched = watch.watched();
  void run();
  return {
    now: run,
    current: () => running !== null || timer !== null,
    stop: () => {
      live = false;
      watch.stop();
      clear();
    },
  };
}

export interface Pace {
  // Runs `task` at once while the window is watched; else with every task held since, `periodMs`
  // after the first of them, or at once when the window is watched again. Tasks keep their order.
  run: (task: () => void) => void;
  // While held, a window nobody watches shows nothing new once the period has passed, for up to
  // `holdLimitMs`; the release shows what waited, after the task that released it.
  hold: (on: boolean) => void;
  stop: () => void;
}

export function paceWhileUnwatched(periodMs: number, holdLimitMs: number, win: Window = window): Pace {
  const held: (() => void)[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let heldSince: number | null = null;
  // The period passed while held.
  let overdue = false;
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    overdue = false;
    for (const task of held.splice(0)) {
      try {
        task();
      } catch (error) {
        console.error(error);
      }
    }
  };
  const due = () => {
    timer = null;
    if (heldSince === null || Date.now() - heldSince >= holdLimitMs) return flush();
    overdue = true;
    timer = setTimeout(due, periodMs);
  };
  const watch = watchWindow(() => {
    if (watch.watched()) flush();
  }, win);
  return {
    run: (task) => {
      if (!watch.watched()) {
        held.push(task);
        timer ??= setTimeout(due, periodMs);
        return;
      }
      flush();
      task();
    },
    hold: (on) => {
      if (on) {
        heldSince ??= Date.now();
        return;
      }
      heldSince = null;
      if (overdue) setTimeout(() => heldSince === null && overdue && flush(), 0);
    },
    stop: () => {
      watch.stop();
      flush();
    },
  };
}
