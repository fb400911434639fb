// The dictionary as the page edits it: read with its version, saved at once (typed edits after a
// short pause) against the version last read, so that a dictionary changed elsewhere meanwhile is
// never overwritten: the draft is kept as a conflict for the user to review.
import { useCallback, useEffect, useRef, useState } from 'react';
import { subscribe } from '../bridge';
import { textAt } from '../decode';
import { VocabularyConflict } from '../service/client';
import type { VocabularyDocument } from '../vocabulary';
import { entriesOf, fieldsOf, subTabs, typingSaveMs, validateDictionaryEntry, withEntries, withoutEntry, type Entry, type SubTab } from './entries';

export interface DictionaryApi {
  loadVersioned(): Promise<{ document: VocabularyDocument; version?: string }>;
  saveIf(document: VocabularyDocument, version?: string): Promise<{ document: VocabularyDocument; version?: string }>;
}

export interface Conflict {
  base: VocabularyDocument;
  draft: VocabularyDocument;
}

// Kept per vocabulary client for the page's life, so a conflict survives leaving the section.
const conflicts = new WeakMap<DictionaryApi, Conflict>();

type RowIds = Record<SubTab, number[]>;

const saveFailed = 'Could not save. Your edits are still here; try again.';

export interface DictionaryEvents {
  onSaved?: (document: VocabularyDocument) => void;
  // A fresh read replaced what was shown.
  onLoaded: () => void;
  // A save met a newer dictionary: the draft became a conflict.
  onConflict: () => void;
  // The user is in the middle of something a reload would lose.
  userBusy: boolean;
}

export function useDictionary(api: DictionaryApi, events: DictionaryEvents) {
  const [doc, setDoc] = useState<VocabularyDocument | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadFailed, setLoadFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [savedMark, setSavedMark] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [conflict, setConflictState] = useState<Conflict | null>(() => conflicts.get(api) ?? null);
  const [, setRowsVersion] = useState(0);

  const docRef = useRef<VocabularyDocument | null>(null);
  const pending = useRef<VocabularyDocument | null>(null);
  const base = useRef<VocabularyDocument | null>(null);
  const version = useRef<string | undefined>(undefined);
  const running = useRef(false);
  const rows = useRef<RowIds>({ words: [], corrections: [], snippets: [] });
  const nextRow = useRef(1);
  const typing = useRef<ReturnType<typeof setTimeout> | null>(null);
  const told = useRef(events);
  told.current = events;

  const fresh = (n: number) => Array.from({ length: n }, () => nextRow.current++);
  // Row identities stay with their entries while a list changes; a list whose length no longer
  // matches gets new ones.
  const rowIds = (d: VocabularyDocument, t: SubTab) => {
    const n = entriesOf(d, t).length;
    if (rows.current[t].length !== n) rows.current[t] = fresh(n);
    return rows.current[t];
  };
  const renumber = (d: VocabularyDocument) => {
    rows.current = { words: fresh(d.hints.length), corrections: fresh(d.corrections.length), snippets: fresh(d.snippets.length) };
    setRowsVersion((v) => v + 1);
  };
  const setConflict = (c: Conflict | null) => {
    if (c) conflicts.set(api, c);
    else conflicts.delete(api);
    setConflictState(c);
  };
  const show = (d: VocabularyDocument) => {
    docRef.current = d;
    setDoc(d);
  };

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const answer = await api.loadVersioned();
      renumber(answer.document);
      show(answer.document);
      base.current = answer.document;
      version.current = answer.version;
      pending.current = null;
      setError(null);
      setSavedMark(false);
      told.current.onLoaded();
      setLoadFailed(false);
    } catch {
      setLoadFailed(true);
    } finally {
      setLoading(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the helpers read refs only
  }, [api]);

  // One save at a time; a change made meanwhile is saved by the same run right after.
  const runSave = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    try {
      while (pending.current) {
        const sending = pending.current;
        const noted: RowIds = { words: [...rows.current.words], corrections: [...rows.current.corrections], snippets: [...rows.current.snippets] };
        let answer: { document: VocabularyDocument; version?: string };
        try {
          answer = await api.saveIf(sending, version.current);
        } catch (failure) {
          if (failure instanceof VocabularyConflict) {
            setConflict({ base: base.current ?? sending, draft: pending.current ?? sending });
            pending.current = null;
            told.current.onConflict();
            void load();
          } else setError(failure instanceof Error && failure.message ? failure.message : saveFailed);
          return;
        }
        version.current = answer.version;
        if (pending.current === sending) {
          pending.current = null;
          show(answer.document);
        } else {
          // Entries added meanwhile take the ids the service just gave them, so they are not added twice.
          let next = pending.current!;
          for (const t of subTabs) {
            const sent = entriesOf(sending, t);
            const got = entriesOf(answer.document, t);
            const list = [...entriesOf(next, t)];
            noted[t].forEach((row, i) => {
              const at = rows.current[t].indexOf(row);
              if (at >= 0 && !sent[i]?.id && got[i]?.id && !list[at]?.id) list[at] = { ...list[at], id: got[i].id };
            });
            next = withEntries(next, t, list);
          }
          pending.current = next;
          show(next);
        }
        base.current = answer.document;
        setConflict(null);
        setError(null);
        setSavedMark(true);
        told.current.onSaved?.(answer.document);
      }
    } finally {
      running.current = false;
      setSaving(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the setter keeps no state of its own
  }, [api, load]);

  // Typed edits are saved after a pause; an edit that has a problem waits for its row to be finished.
  const change = (next: VocabularyDocument, typed: 'typed' | 'held' | false = false) => {
    show(next);
    pending.current = next;
    setSavedMark(false);
    if (typing.current) clearTimeout(typing.current);
    typing.current = null;
    if (typed === 'typed') typing.current = setTimeout(() => void runSave(), typingSaveMs);
    else if (!typed) void runSave();
  };

  useEffect(() => {
    void load();
    return () => {
      if (typing.current) clearTimeout(typing.current);
      // Leaving the page saves what is still pending.
      const left = pending.current;
      if (left && !running.current)
        api.saveIf(left, version.current).then(
          (a) => told.current.onSaved?.(a.document),
          () => {},
        );
    };
  }, [api, load]);

  // Synchronised or imported changes reload the page when nothing of the user's is in flight.
  useEffect(
    () =>
      subscribe('quorin-sync', (payload) => {
        const kind = textAt(payload, 'kind');
        if (kind === 'applied' && !pending.current && !running.current && !told.current.userBusy) void load();
      }),
    [load],
  );

  // Entry changes that keep each row's identity with its entry.
  const removeEntry = (t: SubTab, index: number): { row: number; entry: Entry } | null => {
    const d = docRef.current;
    if (!d) return null;
    const ids = rowIds(d, t);
    const entry = entriesOf(d, t)[index];
    const row = ids[index];
    rows.current[t] = ids.filter((_, i) => i !== index);
    change(withoutEntry(d, t, index));
    return { row, entry };
  };
  const restoreEntry = (t: SubTab, index: number, entry: Entry, row: number) => {
    const d = docRef.current;
    if (!d) return false;
    const list = [...entriesOf(d, t)];
    const at = Math.min(index, list.length);
    list.splice(at, 0, entry);
    const ids = [...rowIds(d, t)];
    ids.splice(at, 0, row);
    rows.current[t] = ids;
    change(withEntries(d, t, list));
    return true;
  };
  const appendEntry = (t: SubTab, entry: Entry) => {
    const d = docRef.current;
    if (!d) return;
    rows.current[t] = [...rowIds(d, t), nextRow.current++];
    change(withEntries(d, t, [...entriesOf(d, t), entry]));
  };
  // A row left with a problem goes back to its last entry without one; otherwise what was held is saved.
  const finishRow = (t: SubTab, row: number, before: Entry) => {
    const d = docRef.current;
    if (!d) return;
    const index = rows.current[t].indexOf(row);
    const entry = entriesOf(d, t)[index];
    if (entry === undefined) return;
    const [first, second] = fieldsOf(t, entry);
    if (validateDictionaryEntry(t, withoutEntry(d, t, index), first, second ?? '') !== null) {
      const list = [...entriesOf(d, t)];
      list[index] = before;
      change(withEntries(d, t, list));
    } else if (pending.current) change(pending.current);
  };
  const replaceAll = (next: VocabularyDocument) => {
    renumber(next);
    change(next);
  };

  return {
    doc,
    // The document as last changed, before the view has caught up with it.
    current: () => docRef.current,
    loading,
    loadFailed,
    saving,
    savedMark,
    error,
    conflict,
    setConflict,
    load,
    runSave,
    change,
    rowIds,
    removeEntry,
    restoreEntry,
    appendEntry,
    finishRow,
    replaceAll,
  };
}
