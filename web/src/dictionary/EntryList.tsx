// The list of words or of corrections: its explanation, the word meter, the rows matching the
// search, and what to do when the list is empty or nothing matches.
import { Plus } from 'lucide-react';
import type { VocabularyDocument } from '../vocabulary';
import {
  editedEntry,
  entriesOf,
  entryMatches,
  fieldsOf,
  nouns,
  subTabs,
  tabNames,
  tagged,
  validateDictionaryEntry,
  withEntries,
  withoutEntry,
  wordCapacity,
} from './entries';
import type { SubTab, TabEntry } from './entries';
import { emptyTexts, explanations } from './explanations';
import { EntryRow, WordCapacity } from './rows';

export const matchesQuery = (query: string, e: TabEntry) => entryMatches(query, ...fieldsOf(e));

export function EntryList(p: {
  doc: VocabularyDocument;
  tab: 'words' | 'corrections';
  query: string;
  ids: number[];
  // The row being edited, if it is in this list.
  editingRow: number | null;
  locked: boolean;
  addDisabled: boolean;
  onAdd: () => void;
  onShowTab: (t: SubTab) => void;
  onStartEdit: (row: number, before: TabEntry) => void;
  onFinish: () => void;
  onChange: (next: VocabularyDocument, typed?: 'typed' | 'held') => void;
  onDelete: (index: number) => void;
}) {
  const { doc, tab, query } = p;
  const entries = entriesOf(doc, tab);
  const shown = tagged(doc, tab)
    .map((e, i) => ({ e, i }))
    .filter(({ e }) => matchesQuery(query, e));
  const others = subTabs.filter((t) => t !== tab && tagged(doc, t).some((e) => matchesQuery(query, e)));
  return (
    <>
      <div className="dict-explainer">{explanations[tab]}</div>
      {tab === 'words' && <WordCapacity {...wordCapacity(doc)} />}
      {entries.length === 0 ? (
        <div className="empty-state">
          <strong>Nothing here yet</strong>
          <p>{emptyTexts[tab]}</p>
          <button type="button" className="button primary" disabled={p.addDisabled} onClick={p.onAdd}>
            Add your first {nouns[tab]}
          </button>
        </div>
      ) : shown.length === 0 ? (
        <p className="muted">
          {others.length ? `Nothing matches “${query}” here.` : `Nothing matches “${query}”.`}
          {others.map((t) => (
            <button key={t} type="button" className="link" onClick={() => p.onShowTab(t)}>
              {tagged(doc, t).filter((e) => matchesQuery(query, e)).length} in {tabNames[t]}
            </button>
          ))}
        </p>
      ) : (
        <ul className="dict-list" aria-label={tabNames[tab]}>
          {shown.map(({ e, i }) => {
            const row = p.ids[i];
            const isEditing = p.editingRow === row;
            const [first, second] = fieldsOf(e);
            return (
              <EntryRow
                key={row}
                tab={tab}
                first={first}
                second={second}
                enabled={e.entry.enabled}
                n={i + 1}
                editing={isEditing}
                disabled={p.locked}
                problem={isEditing ? validateDictionaryEntry(tab, withoutEntry(doc, tab, i), first, second ?? '') : null}
                onStartEdit={() => p.onStartEdit(row, e)}
                onFinish={p.onFinish}
                onEdit={(f, s) => {
                  const next = [...entries];
                  const edited = editedEntry(e, f, s);
                  next[i] = edited.entry;
                  const held = validateDictionaryEntry(tab, withoutEntry(doc, tab, i), f, s ?? '') !== null;
                  if (!held) p.onStartEdit(row, edited);
                  p.onChange(withEntries(doc, tab, next), held ? 'held' : 'typed');
                }}
                onToggle={() => {
                  const next = [...entries];
                  next[i] = { ...e.entry, enabled: !e.entry.enabled };
                  p.onChange(withEntries(doc, tab, next));
                }}
                onDelete={() => p.onDelete(i)}
              />
            );
          })}
        </ul>
      )}
      {tab === 'words' && entries.length > 0 && (
        <button type="button" className="button ghost dict-add-more" disabled={p.addDisabled} onClick={p.onAdd}>
          <Plus size={14} aria-hidden="true" />
          {/* One label: its words stay in order when the button's parts mirror. */}
          <span>
            Add <span className="sr-only">another </span>word
          </span>
        </button>
      )}
    </>
  );
}
