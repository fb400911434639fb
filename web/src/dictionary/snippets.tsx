// The dictionary's snippets: their rows with a preview of the replacement, the list with its edit
// dialog, and the short video that shows what a snippet does.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ArrowRight, Eye, Pencil, Play, Trash2 } from 'lucide-react';
import type { SnippetEntry } from '../vocabulary';
import { Dialog, Switch } from '../ui/blocks';
import { openContextMenu, type MenuEntry } from '../ui/contextMenu';
import { copyText, currentMotion } from '../ui/format';
import { entryMatches } from './entries';
import { EntryDialog } from './dialogs';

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
        <ArrowRight size={14} aria-hidden="true" className="dict-arrow mirror" />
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
