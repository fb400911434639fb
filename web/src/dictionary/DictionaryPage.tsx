// The dictionary section: the user's words, corrections and snippets, with search, undo of a
// delete, keys of its own and the review of a conflict with a dictionary changed elsewhere.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { BookOpen, Plus, RotateCcw, Search, Trash2 } from 'lucide-react';
import { useChoiceKey } from '../page/address';
import { VocabularyApi } from '../service/client';
import type { SnippetEntry, VocabularyDocument } from '../vocabulary';
import { ProblemBox } from '../ui/blocks';
import { applyReviewedChanges, entriesOf, entriesPerTab, entryLabel, makeEntry, nouns, reviewChanges, subTabs, tabNames, tagged, undoMs } from './entries';
import type { ReviewChoice, SubTab } from './entries';
import { editingReducer, noEditing } from './editing';
import { EntryDialog, ReviewDialog } from './dialogs';
import { EntryList, matchesQuery } from './EntryList';
import { explanations } from './explanations';
import { SnippetList } from './snippets';
import type { DictionaryApi } from './dictionaryStore';
import { useDictionary } from './useDictionary';

const typingTarget = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));

export function DictionaryPage({ api = VocabularyApi, onSaved }: { api?: DictionaryApi; onSaved?: (document: VocabularyDocument) => void }) {
  const [tab, setTab] = useChoiceKey<SubTab>('sub', subTabs, 'words');
  const [{ editing, adding, reviewing, snippetEditing, deletion }, dispatch] = useReducer(editingReducer, noEditing);
  const setAdding = (open: boolean) => dispatch({ type: 'adding', open });
  const setReviewing = (open: boolean) => dispatch({ type: 'reviewing', open });
  const [query, setQuery] = useState('');
  const searchBox = useRef<HTMLInputElement>(null);
  const [state, dictionary] = useDictionary(api, {
    onSaved,
    onLoaded: () => dispatch({ type: 'deletion over' }),
    onConflict: () => dispatch({ type: 'conflict' }),
    userBusy: editing !== null || adding || snippetEditing || reviewing,
  });
  const { doc, loading, loadFailed, saving, savedMark, error, conflict } = state;
  const { setConflict, load, runSave, change, rowIds } = dictionary;

  const locked = loading || loadFailed || conflict !== null || doc === null;
  const count = doc ? entriesOf(doc, tab).length : 0;
  const addDisabled = locked || count >= entriesPerTab;

  const remove = (t: SubTab, index: number) => {
    const removed = dictionary.removeEntry(t, index);
    if (!removed) return;
    dispatch({ type: 'deleted', deletion: { row: removed.row, tab: t, index, entry: removed.entry, label: entryLabel(removed.entry) } });
  };
  const undo = useCallback(() => {
    const last = deletion;
    if (!last || locked || !dictionary.restoreEntry(last.tab, last.index, last.entry, last.row)) return;
    dispatch({ type: 'deletion over' });
    setTab(last.tab);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the helpers and the address setter read the latest values
  }, [deletion, locked]);
  useEffect(() => {
    if (!deletion) return;
    const timer = setTimeout(() => dispatch({ type: 'deletion over' }), undoMs);
    return () => clearTimeout(timer);
  }, [deletion]);

  const add = (first: string, second: string) => {
    setAdding(false);
    dictionary.appendEntry(tab, makeEntry(tab, first, second));
  };

  const finishEditing = () => {
    dispatch({ type: 'edit finished' });
    if (editing) dictionary.finishRow(editing.tab, editing.row, editing.before);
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
        dispatch({ type: 'adding', open: true });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [deletion, undo, addDisabled]);

  const review = useMemo(() => (conflict && doc ? reviewChanges(conflict.base, conflict.draft, doc) : []), [conflict, doc]);
  const applyReview = (choices: Record<string, ReviewChoice>) => {
    const d = dictionary.current();
    setReviewing(false);
    if (!d) return;
    setConflict(null);
    if (review.length === 0) return;
    dictionary.replaceAll(applyReviewedChanges(d, review, choices));
  };

  const tabLabel = (t: SubTab) => {
    if (!doc) return tabNames[t];
    const list = entriesOf(doc, t);
    if (query.trim()) return `${tabNames[t]} ${tagged(doc, t).filter((e) => matchesQuery(query, e)).length}`;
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
          onEditingChange={(on) => dispatch({ type: 'snippet editing', on })}
        />
      );
    return (
      <EntryList
        doc={doc}
        tab={tab}
        query={query}
        ids={rowIds(doc, tab)}
        editingRow={editing?.tab === tab ? editing.row : null}
        locked={locked}
        addDisabled={addDisabled}
        onAdd={() => setAdding(true)}
        onShowTab={setTab}
        onStartEdit={(row, before) => dispatch({ type: 'edit', tab, row, before })}
        onFinish={finishEditing}
        onChange={change}
        onDelete={(i) => remove(tab, i)}
      />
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
