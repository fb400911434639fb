// The dictionary store for the page's life, and its state as the view draws it.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { DictionaryStore, type DictionaryApi, type DictionaryEvents, type DictionaryState } from './dictionaryStore';

export function useDictionary(api: DictionaryApi, events: DictionaryEvents): [DictionaryState, DictionaryStore] {
  const told = useRef(events);
  told.current = events;
  const [store] = useState(() => new DictionaryStore(api, () => told.current));
  const state = useSyncExternalStore(store.subscribe, store.snapshot);
  useEffect(() => {
    void store.load();
    return () => store.leave();
  }, [store]);
  useEffect(() => store.followSync(), [store]);
  return [state, store];
}
