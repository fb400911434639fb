// The dictionary section: the user's words, corrections and snippets, saved at once (typing after a
// short pause) against the version last read, so that a dictionary changed elsewhere meanwhile is
// never overwritten: the user reviews the differences and chooses.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { BookOpen, Plus, RotateCcw, Search, Trash2 } from 'lucide-react';
import { listenEvent } from '../bridge';
import { useChoiceKey } from '../page/address';
import { VocabularyApi, VocabularyConflict } from '../service/client';
import type { SnippetEntry, VocabularyDocument } from '../vocabulary';
import { ProblemBox } from '../ui/blocks';
import {
  applyReviewedChanges,
  editedEntry,
  entriesOf,
  entriesPerTab,
  entryLabel,
  entryMatches,
  fieldsOf,
  makeEntry,
  nouns,
  reviewChanges,
  subTabs,
  tabNames,
  typingSaveMs,
  undoMs,
  validateDictionaryEntry,
  withEntries,
  withoutEntry,
  wordCapacity,
  type Entry,
  type ReviewChoice,
  type SubTab,
} from './entries';
import { EntryDialog, EntryRow, ReviewDialog, SnippetList, WordCapacity } from './rows';
import { textAt } from '../decode';

export interface DictionaryApi {
  loadVersioned(): Promise<{ document: VocabularyDocument; version?: string }>;
  saveIf(document: VocabularyDocument, version?: string): Promise<{ document: VocabularyDocument; version?: string }>;
}

interface Conflict {
  base: VocabularyDocument;
  draft: VocabularyDocument;
}

// Kept per vocabulary client for the page's life, so a conflict survives leaving the section.
const conflicts = new WeakMap<DictionaryApi, Conflict>();

interface Deletion {
  row: number;
  tab: SubTab;
  index: number;
  entry: Entry;
  label: string;
}

type RowIds = Record<SubTab, number[]>;

const explanations: Record<SubTab, ReactNode> = {
  words: (
    <p>
      <strong>Words help the speech model listen for names and jargon.</strong> They are a hint, not a guarantee — if a word still comes out wrong, add a
      correction.
    </p>
  ),
  corrections: (
    <p>
      <strong>Corrections replace exactly what was heard with what you meant</strong>, after transcription. Matching is exact and case-sensitive, and what you
      said is always kept alongside.
    </p>
  ),
  snippets: (
    <p>
      <strong>Say a short phrase, and your exact text is inserted instead.</strong> Capitals and extra spaces do not matter. Snippets come before corrections;
      the longest phrase wins, then the first listed rule.
    </p>
  ),
};

const emptyTexts: Partial<Record<SubTab, string>> = {
  words: 'Add a name or a piece of jargon and dictation will start listening for it.',
  corrections: 'Add what you keep hearing back and what it should say instead. It applies to transcripts made after you add it.',
};

const saveFailed = 'Could not save. Your edits are still here; try again.';

const typingTarget = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  return !!el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));
};

export function DictionaryPage({ api = VocabularyApi, onSaved }: { api?: DictionaryApi; onSaved?: (document: VocabularyDocument) => void }) {
  const [tab, setTab] = useChoiceKey<SubTab>('sub', subTabs, 'words');
  const [doc, setDoc] = useState<VocabularyDocument | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadFailed, setLoadFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [savedMark, setSavedMark] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [conflict, setConflictState] = useState<Conflict | null>(() => conflicts.get(api) ?? null);
  const [reviewing, setReviewing] = useState(false);
  // The row being edited, with its last entry that had no problem.
  const [editing, setEditing] = useState<{ tab: SubTab; row: number; before: Entry } | null>(null);
  const [adding, setAdding] = useState(false);
  const [snippetEditing, setSnippetEditing] = useState(false);
  const [query, setQuery] = useState('');
  const [deletion, setDeletion] = useState<Deletion | null>(null);
  const [, setRowsVersion] = useState(0);

  const docRef = useRef<VocabularyDocument | null>(null);
  const pending = useRef<VocabularyDocument | null>(null);
  const base = useRef<VocabularyDocument | null>(null);
  const version = useRef<string | undefined>(undefined);
  const running = useRef(false);
  const rows = useRef<RowIds>({ words: [], corrections: [], snippets: [] });
  const nextRow = useRef(1);
  const typing = useRef<ReturnType<typeof setTimeout> | null>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const saved = useRef(onSaved);
  saved.current = onSaved;
  const live = useRef({ editing: false, adding: false, snippetEditing: false, reviewing: false });
  live.current = { editing: editing !== null, adding, snippetEditing, reviewing };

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
      setDeletion(null);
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
            setEditing(null);
            setAdding(false);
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
        saved.current?.(answer.document);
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
          (a) => saved.current?.(a.document),
          () => {},
        );
    };
  }, [api, load]);

  // Synchronised or imported changes reload the page when nothing of the user's is in flight.
  useEffect(() => {
    let off: (() => void) | null = null;
    let alive = true;
    listenEvent('quorin-sync', (payload) => {
      const kind = textAt(payload, 'kind');
      const l = live.current;
      if (kind === 'applied' && !pending.current && !running.current && !l.editing && !l.adding && !l.snippetEditing && !l.reviewing) void load();
    }).then(
      (o) => (alive ? (off = o) : o()),
      () => {},
    );
    return () => {
      alive = false;
      off?.();
    };
  }, [load]);

  const locked = loading || loadFailed || conflict !== null || doc === null;
  const count = doc ? entriesOf(doc, tab).length : 0;
  const addDisabled = locked || count >= entriesPerTab;

  const remove = (t: SubTab, index: number) => {
    const d = docRef.current;
    if (!d) return;
    const ids = rowIds(d, t);
    const entry = entriesOf(d, t)[index];
    const row = ids[index];
    rows.current[t] = ids.filter((_, i) => i !== index);
    setDeletion({ row, tab: t, index, entry, label: entryLabel(t, entry) });
    if (editing?.row === row) setEditing(null);
    change(withoutEntry(d, t, index));
  };
  const undo = useCallback(() => {
    const d = docRef.current;
    const last = deletion;
    if (!d || !last || locked) return;
    const list = [...entriesOf(d, last.tab)];
    const at = Math.min(last.index, list.length);
    list.splice(at, 0, last.entry);
    const ids = [...rowIds(d, last.tab)];
    ids.splice(at, 0, last.row);
    rows.current[last.tab] = ids;
    setDeletion(null);
    setTab(last.tab);
    change(withEntries(d, last.tab, list));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the helpers and the address setter read the latest values
  }, [deletion, locked]);
  useEffect(() => {
    if (!deletion) return;
    const timer = setTimeout(() => setDeletion(null), undoMs);
    return () => clearTimeout(timer);
  }, [deletion]);

  const add = (first: string, second: string) => {
    const d = docRef.current;
    if (!d) return;
    rows.current[tab] = [...rowIds(d, tab), nextRow.current++];
    setAdding(false);
    change(withEntries(d, tab, [...entriesOf(d, tab), makeEntry(tab, first, second)]));
  };

  const finishEditing = () => {
    const e = editing;
    const d = docRef.current;
    setEditing(null);
    if (!e || !d) return;
    const index = rows.current[e.tab].indexOf(e.row);
    const entry = entriesOf(d, e.tab)[index];
    if (entry === undefined) return;
    const [first, second] = fieldsOf(e.tab, entry);
    // An entry left with a problem goes back to its last text without one.
    if (validateDictionaryEntry(e.tab, withoutEntry(d, e.tab, index), first, second ?? '') !== null) {
      const list = [...entriesOf(d, e.tab)];
      list[index] = e.before;
      change(withEntries(d, e.tab, list));
    } else if (pending.current) change(pending.current);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (typingTarget(event.target) || document.querySelector('[aria-modal=true]')) return;
      if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'z') {
        if (deletion) {
          event.preventDefault();
          undo();
        }
        return;
      }
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.key === '/') {
        event.preventDefault();
        searchBox.current?.focus();
      } else if (event.key.toLowerCase() === 'n' && !addDisabled) {
        event.preventDefault();
        setAdding(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [deletion, undo, addDisabled]);

  const review = useMemo(() => (conflict && doc ? reviewChanges(conflict.base, conflict.draft, doc) : []), [conflict, doc]);
  const applyReview = (choices: Record<string, ReviewChoice>) => {
    const d = docRef.current;
    setReviewing(false);
    if (!d) return;
    setConflict(null);
    if (review.length === 0) return;
    const next = applyReviewedChanges(d, review, choices);
    renumber(next);
    change(next);
  };

  const matches = (t: SubTab, e: Entry) => entryMatches(query, ...fieldsOf(t, e));
  const tabLabel = (t: SubTab) => {
    if (!doc) return tabNames[t];
    const list = entriesOf(doc, t);
    if (query.trim()) return `${tabNames[t]} ${list.filter((e) => matches(t, e)).length}`;
    if (t !== 'words') return `${tabNames[t]} ${list.length}`;
    const on = list.filter((e) => e.enabled).length;
    const off = list.length - on;
    return `${tabNames[t]} ${on}${off ? ` · ${off} off` : ''}`;
  };

  const status = loading ? 'Loading…' : saving ? 'Saving…' : error || conflict ? 'Not saved' : savedMark ? 'Saved' : '';
  const noun = nouns[tab];

  const list = () => {
    if (!doc) return null;
    if (tab === 'snippets')
      return (
        <SnippetList
          value={doc.snippets}
          query={query}
          ids={rowIds(doc, 'snippets')}
          disabled={locked}
          explainer={explanations.snippets}
          onChange={(next: SnippetEntry[]) => change({ ...doc, snippets: next })}
          onAdd={() => setAdding(true)}
          onDelete={(i) => remove('snippets', i)}
          onEditingChange={setSnippetEditing}
        />
      );
    const entries = entriesOf(doc, tab);
    const ids = rowIds(doc, tab);
    const shown = entries.map((e, i) => ({ e, i })).filter(({ e }) => matches(tab, e));
    const others = subTabs.filter((t) => t !== tab && entriesOf(doc, t).some((e) => matches(t, e)));
    return (
      <>
        <div className="dict-explainer">{explanations[tab]}</div>
        {tab === 'words' && <WordCapacity {...wordCapacity(doc)} />}
        {entries.length === 0 ? (
          <div className="empty-state">
            <strong>Nothing here yet</strong>
            <p>{emptyTexts[tab]}</p>
            <button type="button" className="button primary" disabled={addDisabled} onClick={() => setAdding(true)}>
              Add your first {noun}
            </button>
          </div>
        ) : shown.length === 0 ? (
          <p className="muted">
            {others.length ? `Nothing matches “${query}” here.` : `Nothing matches “${query}”.`}
            {others.map((t) => (
              <button key={t} type="button" className="link" onClick={() => setTab(t)}>
                {entriesOf(doc, t).filter((e) => matches(t, e)).length} in {tabNames[t]}
              </button>
            ))}
          </p>
        ) : (
          <ul className="dict-list" aria-label={tabNames[tab]}>
            {shown.map(({ e, i }) => {
              const row = ids[i];
              const isEditing = editing?.tab === tab && editing.row === row;
              const [first, second] = fieldsOf(tab, e);
              return (
                <EntryRow
                  key={row}
                  tab={tab as 'words' | 'corrections'}
                  entry={e as never}
                  n={i + 1}
                  editing={isEditing}
                  disabled={locked}
                  problem={isEditing ? validateDictionaryEntry(tab, withoutEntry(doc, tab, i), first, second ?? '') : null}
                  onStartEdit={() => setEditing({ tab, row, before: e })}
                  onFinish={finishEditing}
                  onEdit={(f, s) => {
                    const next = [...entries];
                    next[i] = editedEntry(tab, e, f, s);
                    const held = validateDictionaryEntry(tab, withoutEntry(doc, tab, i), f, s ?? '') !== null;
                    if (!held) setEditing({ tab, row, before: next[i] });
                    change(withEntries(doc, tab, next), held ? 'held' : 'typed');
                  }}
                  onToggle={() => {
                    const next = [...entries];
                    next[i] = { ...e, enabled: !e.enabled };
                    change(withEntries(doc, tab, next));
                  }}
                  onDelete={() => remove(tab, i)}
                />
              );
            })}
          </ul>
        )}
        {tab === 'words' && entries.length > 0 && (
          <button type="button" className="button ghost dict-add-more" disabled={addDisabled} onClick={() => setAdding(true)}>
            <Plus size={14} aria-hidden="true" /> Add <span className="sr-only">another </span>word
          </button>
        )}
      </>
    );
  };

  return (
    <div className="dictionary">
      <header className="dict-header">
        <div>
          <h1>
            <BookOpen size={20} aria-hidden="true" /> Dictionary
          </h1>
          <p className="muted">Teach Velloran Dictate your names, fix what it mishears, and say short phrases that expand into text.</p>
        </div>
        <span className="dict-status muted" role="status">
          {status}
        </span>
      </header>

      {loadFailed ? (
        <ProblemBox
          title="Saved vocabulary could not be loaded"
          detail="Editing now would save a list that was never read, replacing what is stored."
          keeps="Nothing has been changed or deleted. Your transcripts still use the entries already saved."
          onRetry={() => void load()}
        />
      ) : (
        <>
          {conflict && (
            <div className="notice warn dict-conflict" role="alert">
              <p>
                The saved dictionary changed while you were editing. Your last change was not saved, and your unsaved changes are kept for review.{' '}
                {loading || !doc ? 'The current version has not loaded yet.' : 'The current version is shown.'}
              </p>
              <div className="dict-conflict-actions">
                <button type="button" className="button small primary" disabled={loading || !doc} onClick={() => setReviewing(true)}>
                  Review unsaved changes
                </button>
                <button type="button" className="button small" onClick={() => setConflict(null)}>
                  Discard unsaved changes
                </button>
              </div>
            </div>
          )}
          {error && (
            <div className="notice danger dict-error" role="alert">
              <span>{error}</span>
              <button type="button" className="button small" disabled={saving} onClick={() => void runSave()}>
                <RotateCcw size={14} aria-hidden="true" /> Retry saving
              </button>
            </div>
          )}
          <div className="dict-tools">
            <div className="segmented dict-tabs" role="group" aria-label="Dictionary lists">
              {subTabs.map((t) => (
                <button key={t} type="button" aria-pressed={t === tab} onClick={() => setTab(t)}>
                  {tabLabel(t)}
                </button>
              ))}
            </div>
            <label className="search-field">
              <Search size={14} aria-hidden="true" />
              <input
                ref={searchBox}
                type="search"
                value={query}
                placeholder="Search all rules"
                aria-label="Search all rules"
                aria-keyshortcuts="/"
                onChange={(e) => setQuery(e.currentTarget.value)}
              />
            </label>
            <button
              type="button"
              className="button primary"
              aria-keyshortcuts="N"
              disabled={addDisabled}
              title={count >= entriesPerTab ? 'The list is at its 200-entry limit. Delete an entry to add another.' : undefined}
              onClick={() => setAdding(true)}
            >
              <Plus size={14} aria-hidden="true" /> Add {noun}
            </button>
          </div>
          {loading && !doc && (
            <p className="muted" role="status">
              Loading…
            </p>
          )}
          {list()}
        </>
      )}

      <p className="dict-foot muted">
        <BookOpen size={13} aria-hidden="true" /> Changes apply to your next dictation. Press N to add, / to search, Ctrl Z to undo a delete.
      </p>

      {adding && doc && (
        <EntryDialog
          title={`Add a ${noun}`}
          tab={tab}
          doc={doc}
          confirm="Add"
          explanation={explanations[tab]}
          onCancel={() => setAdding(false)}
          onConfirm={add}
        />
      )}
      {reviewing && (
        <ReviewDialog items={review} loaded={!loading && doc !== null} saving={saving} onApply={applyReview} onCancel={() => setReviewing(false)} />
      )}
      {deletion && (
        <div className="toast" role="status" key={deletion.row}>
          <Trash2 size={14} aria-hidden="true" />
          <span>Deleted “{deletion.label}”</span>
          <button type="button" className="link" onClick={undo}>
            {' '}
            Undo
          </button>
        </div>
      )}
    </div>
  );
}
