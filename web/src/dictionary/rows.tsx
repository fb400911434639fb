// The dictionary's word and correction rows, edited in place, and the meter of active words.
import { useEffect, useRef } from 'react';
import { ArrowRight, Check, Pencil, Trash2 } from 'lucide-react';
import { Switch } from '../ui/blocks';
import { openContextMenu, type MenuEntry } from '../ui/contextMenu';
import { copyText } from '../ui/format';
import { activeWordLimit, nearWordLimit, nouns, wordListBytes, type WordCapacity as Capacity } from './entries';

export function WordCapacity({ active, bytes }: Capacity) {
  const over = active > activeWordLimit;
  const heavy = bytes > wordListBytes;
  const state = over ? 'over' : active >= nearWordLimit || heavy ? 'near' : 'ok';
  return (
    <div className="word-capacity" data-state={state}>
      <span>
        {active} of {activeWordLimit} active
      </span>
      <span className="capacity-bar" aria-hidden="true">
        <i style={{ width: `${Math.min(100, (active / activeWordLimit) * 100)}%` }} />
      </span>
      {over ? (
        <p role="alert">Over 128 active words, every transcription fails. Turn some off.</p>
      ) : (
        heavy && <p>Over {wordListBytes.toLocaleString()} bytes of words: local models refuse the list.</p>
      )}
    </div>
  );
}

export interface RowProps {
  tab: 'words' | 'corrections';
  // A word's text, or a correction's heard and written texts.
  first: string;
  second?: string;
  enabled: boolean;
  n: number;
  editing: boolean;
  problem: string | null;
  disabled: boolean;
  onEdit: (first: string, second?: string) => void;
  onStartEdit: () => void;
  onFinish: () => void;
  onToggle: () => void;
  onDelete: () => void;
}

function rowMenu(p: {
  editing: boolean;
  enabled: boolean;
  copy: string;
  onStartEdit: () => void;
  onFinish: () => void;
  onToggle: () => void;
  onDelete: () => void;
}): MenuEntry[] {
  return [
    { label: p.editing ? 'Finish editing' : 'Edit', run: p.editing ? p.onFinish : p.onStartEdit },
    { label: p.enabled ? 'Turn off' : 'Turn on', run: p.onToggle },
    { label: 'Copy', disabled: p.copy === '', run: () => void copyText(p.copy) },
    { kind: 'separator' },
    { label: 'Delete', danger: true, run: p.onDelete },
  ];
}

export function EntryRow(p: RowProps) {
  const noun = nouns[p.tab];
  const { first, second } = p;
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (p.editing) input.current?.focus();
  }, [p.editing]);
  const finishKeys = (event: React.KeyboardEvent, escapeOnly: boolean) => {
    if (event.key === 'Escape' || (!escapeOnly && event.key === 'Enter')) {
      event.preventDefault();
      event.stopPropagation();
      p.onFinish();
    }
  };
  // Moving between the row's own fields keeps it in editing.
  const leaveRow = (e: React.FocusEvent) => {
    const to = e.relatedTarget;
    if (!(to instanceof Node && e.currentTarget.closest('.dict-row')?.contains(to))) p.onFinish();
  };
  const toggle = <Switch on={p.enabled} label={`Use ${noun} ${p.n}`} disabled={p.disabled} onChange={p.onToggle} />;
  const copy = [first, second].filter((f) => f !== undefined).join(' → ');
  return (
    <li
      className="dict-row"
      data-off={!p.enabled || undefined}
      onContextMenu={(e) => {
        if (p.disabled) return;
        openContextMenu(e, rowMenu({ ...p, copy }));
      }}
    >
      <div className="dict-row-main">
        {p.tab === 'corrections' && toggle}
        <label className="dict-cell">
          {p.tab === 'corrections' && <span className="dict-cell-label">When I hear</span>}
          {p.editing ? (
            <input
              ref={input}
              value={first}
              aria-label={p.tab === 'words' ? `Word ${p.n}` : `Correction ${p.n} heard as`}
              aria-invalid={p.problem !== null}
              onChange={(e) => p.onEdit(e.currentTarget.value, second)}
              onKeyDown={(e) => finishKeys(e, false)}
              onBlur={leaveRow}
            />
          ) : (
            <span className="dict-text" aria-label={p.tab === 'words' ? `Word ${p.n}` : `Correction ${p.n} heard as`}>
              {first}
            </span>
          )}
        </label>
        {p.tab === 'corrections' && (
          <>
            <ArrowRight size={14} aria-hidden="true" className="dict-arrow mirror" />
            <label className="dict-cell">
              <span className="dict-cell-label">Write{p.enabled ? '' : ' · off'}</span>
              {p.editing ? (
                <textarea
                  rows={1}
                  value={second}
                  aria-label={`Correction ${p.n} replace with`}
                  onChange={(e) => p.onEdit(first, e.currentTarget.value)}
                  onKeyDown={(e) => finishKeys(e, true)}
                  onBlur={leaveRow}
                />
              ) : (
                <span className="dict-text" aria-label={`Correction ${p.n} replace with`}>
                  {second}
                </span>
              )}
            </label>
          </>
        )}
        <span className="dict-row-tools">
          <button
            type="button"
            className="icon-button small"
            disabled={p.disabled}
            aria-label={`${p.editing ? 'Finish editing' : 'Edit'} ${noun} ${p.n}`}
            onClick={p.editing ? p.onFinish : p.onStartEdit}
          >
            {p.editing ? <Check size={14} aria-hidden="true" /> : <Pencil size={14} aria-hidden="true" />}
          </button>
          <button type="button" className="icon-button small" disabled={p.disabled} aria-label={`Delete ${noun} ${p.n}`} onClick={p.onDelete}>
            <Trash2 size={14} aria-hidden="true" />
          </button>
          {p.tab === 'words' && toggle}
        </span>
      </div>
      {p.editing && p.problem && <p className="dict-problem">{p.problem}</p>}
    </li>
  );
}
