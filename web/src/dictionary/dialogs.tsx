// The dictionary's dialogs: adding or editing one entry, and reviewing unsaved changes after the
// saved dictionary changed elsewhere.
import { useState, type ReactNode } from 'react';
import type { VocabularyDocument } from '../vocabulary';
import { Dialog, DialogFooter } from '../ui/blocks';
import { describeEntry, tabNames, validateDictionaryEntry, type ReviewChoice, type ReviewItem, type SubTab } from './entries';

const placeholders: Record<SubTab, [string, string]> = {
  words: ['A name or term, e.g. Kubernetes', ''],
  corrections: ['tail scale', 'Tailscale'],
  snippets: ['my address', '12 Rothschild Blvd, Tel Aviv-Yafo'],
};
const labels: Record<SubTab, [string, string]> = {
  words: ['Word or phrase', ''],
  corrections: ['When I hear', 'Write'],
  snippets: ['When I say', 'Insert exactly'],
};

export function EntryDialog({
  title,
  tab,
  doc,
  initial = ['', ''],
  confirm,
  explanation,
  onCancel,
  onConfirm,
}: {
  title: string;
  tab: SubTab;
  doc: VocabularyDocument;
  initial?: [string, string];
  confirm: string;
  explanation?: ReactNode;
  onCancel: () => void;
  onConfirm: (first: string, second: string) => void;
}) {
  const [first, setFirst] = useState(initial[0]);
  const [second, setSecond] = useState(initial[1]);
  const problem = validateDictionaryEntry(tab, doc, first, second);
  const touched = first !== '' || second !== '';
  const editSnippet = tab === 'snippets' && confirm === 'Save';
  return (
    <Dialog title={title} onClose={onCancel} className="entry-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!problem) onConfirm(first, second);
        }}
      >
        <label className="field">
          <span>{labels[tab][0]}</span>
          <input
            value={first}
            placeholder={placeholders[tab][0]}
            aria-invalid={touched && problem !== null}
            onChange={(e) => setFirst(e.currentTarget.value)}
          />
        </label>
        {tab !== 'words' && (
          <label className="field">
            <span>{labels[tab][1]}</span>
            {tab === 'snippets' ? (
              <textarea rows={editSnippet ? 5 : 3} value={second} placeholder={placeholders[tab][1]} onChange={(e) => setSecond(e.currentTarget.value)} />
            ) : (
              <input value={second} placeholder={placeholders[tab][1]} onChange={(e) => setSecond(e.currentTarget.value)} />
            )}
          </label>
        )}
        {touched && problem && (
          <p className="dict-problem" role="alert">
            {problem}
          </p>
        )}
        {explanation && <div className="dict-explainer small">{explanation}</div>}
        <DialogFooter onCancel={onCancel}>
          <button type="submit" className="button primary" disabled={problem !== null}>
            {confirm}
          </button>
        </DialogFooter>
      </form>
    </Dialog>
  );
}

const reviewChoices: readonly ReviewChoice[] = ['current', 'mine'];

export function ReviewDialog({
  items,
  loaded,
  saving,
  onApply,
  onCancel,
}: {
  items: ReviewItem[];
  loaded: boolean;
  saving: boolean;
  onApply: (choices: Record<string, ReviewChoice>) => void;
  onCancel: () => void;
}) {
  const [choices, setChoices] = useState<Record<string, ReviewChoice>>({});
  const ready = loaded && !saving && items.every((i) => !i.conflict || choices[i.key]);
  return (
    <Dialog title="Review unsaved dictionary changes" onClose={onCancel} className="review-dialog">
      <p>{items.length ? 'Only the entries below will change. Other saved entries are kept.' : 'Your changes are already present in the saved dictionary.'}</p>
      <ul className="review-list">
        {items.map((item) => (
          <li key={item.key}>
            <strong>{item.label}</strong> <span className="muted">{tabNames[item.tab]}</span>
            <p>
              Saved: {describeEntry(item.current)}
              <br />
              Your change: {describeEntry(item.desired)}
            </p>
            {item.conflict && (
              <>
                <p className="notice warn">Both copies changed this entry.</p>
                <select
                  aria-label={`Resolve ${item.label}`}
                  value={choices[item.key] ?? ''}
                  onChange={(e) => {
                    const value = reviewChoices.find((c) => c === e.currentTarget.value);
                    setChoices((c) => {
                      const next = { ...c };
                      if (value) next[item.key] = value;
                      else delete next[item.key];
                      return next;
                    });
                  }}
                >
                  <option value="">Choose which version to keep</option>
                  <option value="current">Keep saved entry</option>
                  <option value="mine">Use my change</option>
                </select>
              </>
            )}
          </li>
        ))}
      </ul>
      <DialogFooter onCancel={onCancel}>
        <button type="button" className="button primary" disabled={!ready} onClick={() => onApply(choices)}>
          Apply reviewed changes
        </button>
      </DialogFooter>
    </Dialog>
  );
}
