// A value a view reads when it opens, and again when `key` changes: null until it arrives; a
// failed read leaves it as it was and keeps the failure in `error`. An answer that comes after the
// view closed, or after a newer read began, is dropped.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';

export interface Loaded<T> {
  value: T | null;
  error: unknown;
  // The value as the view changed it, or as a later answer brought it.
  set: Dispatch<SetStateAction<T | null>>;
  reload: () => void;
}

export function useLoaded<T>(load: () => Promise<T>, key: unknown = null): Loaded<T> {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [round, setRound] = useState(0);
  const reader = useRef(load);
  reader.current = load;
  useEffect(() => {
    let live = true;
    setError(null);
    reader.current().then(
      (v) => live && setValue(v),
      (e: unknown) => live && setError(e ?? new Error('The read failed.')),
    );
    return () => {
      live = false;
    };
  }, [key, round]);
  const reload = useCallback(() => setRound((n) => n + 1), []);
  return { value, error, set: setValue, reload };
}

// A view's module, imported at the first render that wants it and kept: null until it has
// arrived. Without a suspense boundary the view shows as soon as its module is in, with no
// fallback held on screen.
export function useModule<T>(load: () => Promise<T>, wanted: boolean): T | null {
  const [module, setModule] = useState<T | null>(null);
  useEffect(() => {
    if (!wanted || module) return;
    let live = true;
    load().then(
      (m) => live && setModule(() => m),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [load, wanted, module]);
  return module;
}
