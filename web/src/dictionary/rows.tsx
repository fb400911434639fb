// The dictionary's rows and dialogs: words and corrections edited in place, snippets with their
// preview and edit dialog, the add dialog, the capacity meter and the review of a conflict.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ArrowRight, Check, Eye, Pencil, Play, Trash2 } from 'lucide-react';
import type { CorrectionEntry, HintEntry, SnippetEntry, VocabularyDocument } from '../vocabulary';
import { Dialog, DialogFooter, Switch } from '../ui/blocks';
import { openContextMenu, type MenuEntry } from '../ui/contextMenu';
import { copyText, currentMotion } from '../ui/format';
import {
  activeWordLimit,
  describeEntry,
  entryMatches,
  nearWordLimit,
  nouns,
  tabNames,
  validateDictionaryEntry,
  wordListBytes,
  type Entry,
  type ReviewChoice,
  type ReviewItem,
  type SubTab,
  type WordCapacity as Capacity,
} from './entries';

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
  entry: HintEntry | CorrectionEntry;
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
  const first = p.tab === 'words' ? (p.entry as HintEntry).text : (p.entry as CorrectionEntry).from;
  const second = p.tab === 'corrections' ? (p.entry as CorrectionEntry).to : undefined;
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
  const toggle = <Switch on={p.entry.enabled} label={`Use ${noun} ${p.n}`} disabled={p.disabled} onChange={p.onToggle} />;
  const copy = [first, second].filter((f) => f !== undefined).join(' → ');
  return (
    <li
      className="dict-row"
      data-off={!p.entry.enabled || undefined}
      onContextMenu={(e) => {
        if (p.disabled) return;
        openContextMenu(e, rowMenu({ ...p, enabled: p.entry.enabled, copy }));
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
              onBlur={(e) => !e.currentTarget.closest('.dict-row')?.contains(e.relatedTarget as Node) && p.onFinish()}
            />
          ) : (
            <span className="dict-text" aria-label={p.tab === 'words' ? `Word ${p.n}` : `Correction ${p.n} heard as`}>
              {first}
            </span>
          )}
        </label>
        {p.tab === 'corrections' && (
          <>
            <ArrowRight size={14} aria-hidden="true" className="dict-arrow" />
            <label className="dict-cell">
              <span className="dict-cell-label">Write{p.entry.enabled ? '' : ' · off'}</span>
              {p.editing ? (
                <textarea
                  rows={1}
                  value={second}
                  aria-label={`Correction ${p.n} replace with`}
                  onChange={(e) => p.onEdit(first, e.currentTarget.value)}
                  onKeyDown={(e) => finishKeys(e, true)}
                  onBlur={(e) => !e.currentTarget.closest('.dict-row')?.contains(e.relatedTarget as Node) && p.onFinish()}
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

const previewFadeMs = 220;
const previewShowMs = 2200;

export function SnippetRow({
  snippet,
  index,
  onEdit,
  onToggle,
  onDelete,
  disabled,
}: {
  snippet: SnippetEntry;
  index: number;
  onEdit: () => void;
  onToggle: () => void;
  onDelete: () => void;
  disabled: boolean;
}) {
  const n = index + 1;
  const [preview, setPreview] = useState<'off' | 'fading' | 'shown'>('off');
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const runPreview = () => {
    timers.current.forEach(clearTimeout);
    const reduced = currentMotion() === 'reduced';
    const fade = reduced ? 0 : previewFadeMs;
    setPreview(reduced ? 'shown' : 'fading');
    timers.current = [setTimeout(() => setPreview('shown'), fade), setTimeout(() => setPreview('off'), fade + previewShowMs)];
  };
  const menu: MenuEntry[] = [
    { label: 'Edit', run: onEdit },
    { label: 'Preview', run: runPreview },
    { label: snippet.enabled ? 'Turn off' : 'Turn on', run: onToggle },
    { label: 'Copy', disabled: snippet.text === '', run: () => void copyText(snippet.text) },
    { kind: 'separator' },
    { label: 'Delete', danger: true, run: onDelete },
  ];
  return (
    <li className="dict-row snippet-row" data-off={!snippet.enabled || undefined} onContextMenu={(e) => !disabled && openContextMenu(e, menu)}>
      <div className="dict-row-main">
        <Switch on={snippet.enabled} label={`Use snippet ${n}`} disabled={disabled} onChange={onToggle} />
        <div className="dict-cell">
          <span className="dict-cell-label">When I say</span>
          <span className="dict-text snippet-phrase" data-preview={preview}>
            {preview === 'shown' ? snippet.text : `“${snippet.phrase}”`}
          </span>
        </div>
        <ArrowRight size={14} aria-hidden="true" className="dict-arrow" />
        <div className="dict-cell">
          <span className="dict-cell-label">Insert exactly{snippet.enabled ? '' : ' · off'}</span>
          <span className="dict-text snippet-text">{snippet.text}</span>
        </div>
        <span className="dict-row-tools">
          <button type="button" className="icon-button small" aria-label={`Preview snippet ${n}`} title="Preview the replacement" onClick={runPreview}>
            <Eye size={14} aria-hidden="true" />
          </button>
          <button type="button" className="icon-button small" disabled={disabled} aria-label={`Edit snippet ${n}`} title="Edit snippet" onClick={onEdit}>
            <Pencil size={14} aria-hidden="true" />
          </button>
          <button type="button" className="icon-button small" disabled={disabled} aria-label={`Delete snippet ${n}`} title="Delete snippet" onClick={onDelete}>
            <Trash2 size={14} aria-hidden="true" />
          </button>
        </span>
      </div>
      <span className="sr-only" role="status">
        {preview === 'shown' ? `Preview: ${snippet.text}` : ''}
      </span>
    </li>
  );
}

export function SnippetList({
  value,
  query,
  ids,
  onChange,
  onAdd,
  onDelete,
  explainer,
  disabled,
  onEditingChange,
}: {
  value: SnippetEntry[];
  query: string;
  ids: number[];
  onChange: (next: SnippetEntry[]) => void;
  onAdd: () => void;
  onDelete: (index: number) => void;
  explainer: ReactNode;
  disabled: boolean;
  onEditingChange: (editing: boolean) => void;
}) {
  const [editing, setEditing] = useState<number | null>(null);
  const [rules, setRules] = useState(false);
  const [video, setVideo] = useState(false);
  const edit = (i: number | null) => {
    setEditing(i);
    onEditingChange(i !== null);
  };
  const shown = value.map((s, i) => ({ s, i })).filter(({ s }) => entryMatches(query, s.phrase, s.text));
  const others = editing === null ? null : { hints: [], corrections: [], snippets: value.filter((_, i) => i !== editing) };
  return (
    <div className="snippet-list">
      <div className="dict-explainer">
        {explainer}
        <span className="dict-explainer-links">
          <button type="button" className="link" onClick={() => setRules(true)}>
            How matching works
          </button>
          <button type="button" className="link" onClick={() => setVideo(true)}>
            <Play size={13} aria-hidden="true" /> See how snippets work
          </button>
        </span>
      </div>
      {value.length === 0 ? (
        <div className="empty-state">
          <strong>Your shortcuts start here</strong>
          <p>Save a phrase for an address, a signature or a message you use often.</p>
          <button type="button" className="button primary" disabled={disabled} onClick={onAdd}>
            Add your first snippet
          </button>
        </div>
      ) : shown.length === 0 ? (
        <p className="muted">No snippet matches “{query}”.</p>
      ) : (
        <ul className="dict-list" aria-label="Saved snippets">
          {shown.map(({ s, i }) => (
            <SnippetRow
              key={ids[i] ?? i}
              snippet={s}
              index={i}
              disabled={disabled}
              onEdit={() => edit(i)}
              onToggle={() => onChange(value.map((e, j) => (j === i ? { ...e, enabled: !e.enabled } : e)))}
              onDelete={() => onDelete(i)}
            />
          ))}
        </ul>
      )}
      {editing !== null && others && value[editing] && (
        <EntryDialog
          title="Edit snippet"
          tab="snippets"
          doc={others}
          initial={[value[editing].phrase, value[editing].text]}
          confirm="Save"
          onCancel={() => edit(null)}
          onConfirm={(phrase, text) => {
            onChange(value.map((e, j) => (j === editing ? { ...e, phrase: phrase.trim(), text } : e)));
            edit(null);
          }}
        />
      )}
      {rules && (
        <Dialog title="Snippet matching rules" onClose={() => setRules(false)}>
          <p>
            Capitalization and extra spaces do not matter. Snippets take precedence over corrections. The longest matching phrase wins, then the first listed
            rule. Switching a snippet off keeps it saved for later.
          </p>
        </Dialog>
      )}
      {video && <SnippetVideo onClose={() => setVideo(false)} />}
    </div>
  );
}

function SnippetVideo({ onClose }: { onClose: () => void }) {
  const [failed, setFailed] = useState(false);
  const player = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const v = player.current;
    if (v && currentMotion() !== 'reduced') void v.play().catch(() => {});
    return () => v?.pause();
  }, []);
  return (
    <Dialog title="How snippets work" onClose={onClose} className="video-dialog">
      <video
        ref={player}
        src="/media/snippets-transformation.mp4"
        poster="/media/snippets-transformation.webp"
        muted
        loop
        playsInline
        controls
        aria-label="A spoken phrase expands into saved text"
        onError={() => setFailed(true)}
      />
      <p className="muted">Say “sign as me” in a message, and “Dana Levi” is written in its place.</p>
      {failed && (
        <p>
          The video could not play.{' '}
          <a className="link" href="/media/snippets-transformation.mp4" download>
            Download video
          </a>
        </p>
      )}
    </Dialog>
  );
}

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
              Saved: {describeEntry(item.tab, item.current as Entry | undefined)}
              <br />
              Your change: {describeEntry(item.tab, item.desired as Entry | undefined)}
            </p>
            {item.conflict && (
              <>
                <p className="notice warn">Both copies changed this entry.</p>
                <select
                  aria-label={`Resolve ${item.label}`}
                  value={choices[item.key] ?? ''}
                  onChange={(e) => {
                    const value = e.currentTarget.value as ReviewChoice | '';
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
