// The history column of Home: search, filter chips and the saved dictations grouped by day. Only
// the rows in view are drawn, so a long history scrolls smoothly.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { AlertTriangle, Check, Copy, Search, Sparkles, XCircle } from 'lucide-react';
import { formatClock, LanguageTags, timeLabel } from '../ui/format';
import { textDirection } from '../page/labels';
import {
  deliveryLabel,
  filterRows,
  groupRows,
  jobFailed,
  modePending,
  needsAttention,
  rowText,
  visibleChips,
  workingLabel,
  type HistoryFilter,
  type HistoryRow,
} from './history';
import type { MenuEntry } from '../ui/contextMenu';
import type { RecordingRow } from '../session/savedRecordings';
import { openContextMenu } from '../ui/contextMenu';

const languageNames: Record<string, string> = { he: 'עברית', mixed: 'English + עברית' };
const chipLabels: Record<HistoryFilter, string> = { all: 'All', attention: 'Needs attention', polished: 'Polished', hebrew: 'Hebrew' };

export const rowHeight = 92;
export const headingHeight = 34;
const overscanPx = 600;
const viewStepPx = overscanPx / 2;

export interface HistoryListProps {
  rows: HistoryRow[];
  selectedId: string | null;
  search: string;
  onSearch: (q: string) => void;
  filter: HistoryFilter;
  onFilter: (f: HistoryFilter) => void;
  loading: boolean;
  menu: (row: HistoryRow, text: string) => MenuEntry[];
  onCopy: (id: string, text: string) => void;
  copiedId: string | null;
  copyStatus: string;
  onRetry?: (row: HistoryRow) => void;
  onSelect: (id: string) => void;
  freshId: string | null;
  searchRef: RefObject<HTMLInputElement | null>;
  // Drawn above the search, at the top of the history.
  top?: ReactNode;
}

// A row's item names its row by its place in the shown list (`at`), so the layout outlives the
// row records: a transcript or mode result arriving changes a record, never where rows lie.
type RowItem = { kind: 'row'; at: number; index: number; top: number };
type Item = { kind: 'heading'; label: string; count: number; top: number } | RowItem;

interface Layout {
  items: Item[];
  // The row items alone, in drawn order, for the keys that move between them.
  rowItems: RowItem[];
  height: number;
  // What the layout was made of: the shown recordings in order, and the local day of its labels.
  recordings: RecordingRow[];
  day: string;
}

function layout(rows: HistoryRow[], now: Date): Layout {
  const at = new Map(rows.map((row, i) => [row, i]));
  const items: Item[] = [];
  const rowItems: RowItem[] = [];
  let top = 0;
  for (const g of groupRows(rows, now)) {
    items.push({ kind: 'heading', label: g.label, count: g.rows.length, top });
    top += headingHeight;
    for (const row of g.rows) {
      const item: RowItem = { kind: 'row', at: at.get(row)!, index: rowItems.length, top };
      items.push(item);
      rowItems.push(item);
      top += rowHeight;
    }
  }
  return { items, rowItems, height: top, recordings: rows.map((r) => r.recording), day: now.toDateString() };
}

const sameLayout = (old: Layout | null, rows: HistoryRow[], now: Date): old is Layout =>
  !!old && old.day === now.toDateString() && old.recordings.length === rows.length && rows.every((r, i) => r.recording === old.recordings[i]);

// The items that overlap [from, to]; items are in order of `top`, so two binary searches find them.
export function itemsBetween<T extends { top: number }>(items: T[], from: number, to: number): T[] {
  const firstAfter = (y: number) => {
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (items[mid].top <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  return items.slice(Math.max(0, firstAfter(from - rowHeight) - 1), firstAfter(to));
}

export function HistoryList(p: HistoryListProps) {
  const filtered = useMemo(() => filterRows(p.rows, p.filter, p.search), [p.rows, p.filter, p.search]);
  // Mode results arrive for thousands of rows while a long history loads; each keeps the layout.
  const placed = useRef<Layout | null>(null);
  const { items, rowItems, height } = useMemo(() => {
    const now = new Date();
    if (!sameLayout(placed.current, filtered, now)) placed.current = layout(filtered, now);
    return placed.current;
  }, [filtered]);
  const attention = useMemo(() => p.rows.reduce((n, r) => (needsAttention(r) ? n + 1 : n), 0), [p.rows]);
  const chips = useMemo(() => visibleChips(p.rows, p.filter), [p.rows, p.filter]);
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  const [focusId, setFocusId] = useState<string | null>(null);
  const tabStop = useMemo(
    () => (filtered.some((r) => r.recording.id === p.selectedId) ? p.selectedId : (filtered[0]?.recording.id ?? null)),
    [filtered, p.selectedId],
  );

  // The drawn window moves in steps of half the overscan, so most scroll events draw nothing new.
  const measure = useCallback(() => {
    const s = scroller.current;
    if (!s) return;
    const top = Math.floor(s.scrollTop / viewStepPx) * viewStepPx;
    const height = s.clientHeight;
    setView((v) => (v.top === top && v.height === height ? v : { top, height }));
  }, []);
  useLayoutEffect(() => {
    measure();
    const s = scroller.current;
    if (!s || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(measure);
    watch.observe(s);
    return () => watch.disconnect();
  }, [measure]);

  useEffect(() => {
    if (!focusId) return;
    scroller.current?.querySelector<HTMLElement>(`[data-row="${focusId}"] .row-hit`)?.focus();
    setFocusId(null);
  }, [focusId, items, view]);

  const moveTo = (index: number) => {
    const item = rowItems[Math.max(0, Math.min(rowItems.length - 1, index))];
    const s = scroller.current;
    if (!item || !s) return;
    if (item.top < s.scrollTop) s.scrollTop = item.top - (item.index === 0 ? headingHeight : 0);
    else if (item.top + rowHeight > s.scrollTop + s.clientHeight) s.scrollTop = item.top + rowHeight - s.clientHeight;
    measure();
    const id = filtered[item.at].recording.id;
    p.onSelect(id);
    setFocusId(id);
  };
  const onKey = (event: React.KeyboardEvent) => {
    if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) return;
    event.preventDefault();
    const hit = (event.target as HTMLElement).closest('.row-hit');
    const id = hit?.closest<HTMLElement>('[data-row]')?.dataset.row;
    const at = hit ? rowItems.findIndex((i) => filtered[i.at].recording.id === id) : -1;
    if (event.key === 'Home') moveTo(0);
    else if (event.key === 'End') moveTo(rowItems.length - 1);
    else if (at < 0) moveTo(0);
    else moveTo(at + (event.key === 'ArrowDown' ? 1 : -1));
  };

  // The row that takes Tab is drawn wherever it is, so Tab can always enter the list.
  const stop = useMemo(() => rowItems.find((i) => filtered[i.at].recording.id === tabStop), [rowItems, filtered, tabStop]);
  const visible = useMemo(() => {
    const near = itemsBetween(items, view.top - overscanPx, view.top + view.height + overscanPx + viewStepPx);
    return stop && !near.includes(stop) ? [...near, stop] : near;
  }, [items, view, stop]);

  const rowView = (row: HistoryRow, top: number) => {
    const id = row.recording.id;
    return (
      <HistoryRowView
        key={id}
        row={row}
        top={top}
        selected={id === p.selectedId}
        tabbable={id === tabStop}
        fresh={id === p.freshId}
        copied={id === p.copiedId}
        onSelect={p.onSelect}
        onCopy={p.onCopy}
        onRetry={p.onRetry}
        menu={p.menu}
      />
    );
  };

  return (
    <section className="history" aria-label="History">
      {p.top}
      <div className="history-tools">
        <label className="search-field">
          <Search size={15} aria-hidden="true" />
          <input
            ref={p.searchRef}
            type="search"
            value={p.search}
            placeholder="Search dictations"
            aria-label="Search dictations"
            onChange={(e) => p.onSearch(e.target.value)}
          />
        </label>
        {p.rows.length > 0 && (
          <div className="filter-chips" role="group" aria-label="Show">
            {chips.map((f) => (
              <button key={f} type="button" className="filter-chip" aria-pressed={p.filter === f} onClick={() => p.onFilter(f)}>
                {f === 'polished' && <Sparkles size={13} aria-hidden="true" />}
                {chipLabels[f]}
                {f === 'attention' && attention > 0 && <span className="count">{attention}</span>}
              </button>
            ))}
          </div>
        )}
        <p className="copy-status" role="status">
          {p.copyStatus}
        </p>
      </div>
      {p.rows.length === 0 ? (
        p.loading ? (
          <p className="history-note" role="status">
            Restoring saved audio…
          </p>
        ) : (
          <div className="empty-state">
            <strong>Your dictations will appear here</strong>
            <p>Audio is saved before anything is transcribed, and stays here through a restart.</p>
          </div>
        )
      ) : filtered.length === 0 ? (
        <div className="empty-state">
          <strong>Nothing here</strong>
          <p>
            {p.search.trim()
              ? `No saved dictation contains “${p.search}”.`
              : p.filter === 'attention'
                ? 'Every dictation was transcribed. Nothing needs attention.'
                : 'No dictation matches this filter.'}
          </p>
        </div>
      ) : (
        <div ref={scroller} className="history-scroll" onScroll={measure} onKeyDown={onKey}>
          <div className="history-space" style={{ height }} role="list" aria-label="Saved dictations">
            {visible.map((item) =>
              item.kind === 'heading' ? (
                <h3 key={`h-${item.label}`} className="history-day" style={{ top: item.top }} role="presentation">
                  {item.label} <span>· {item.count}</span>
                </h3>
              ) : (
                rowView(filtered[item.at], item.top)
              ),
            )}
          </div>
        </div>
      )}
    </section>
  );
}

interface RowProps {
  row: HistoryRow;
  top: number;
  selected: boolean;
  tabbable: boolean;
  fresh: boolean;
  copied: boolean;
  onSelect: (id: string) => void;
  onCopy: (id: string, text: string) => void;
  onRetry?: (row: HistoryRow) => void;
  menu: (row: HistoryRow, text: string) => MenuEntry[];
}

const Spinner = () => <span className="spinner small" aria-hidden="true" />;

export const HistoryRowView = memo(function HistoryRowView({ row, top, selected, tabbable, fresh, copied, onSelect, onCopy, onRetry, menu }: RowProps) {
  const { recording } = row;
  const text = rowText(row);
  const failed = jobFailed(row);
  const interrupted = recording.metadata.capture_state === 'interrupted';
  const time = timeLabel(recording.createdAt);
  const duration = formatClock(recording.duration);
  const language = languageNames[recording.language] ?? 'English';
  const placeholder = row.working ? workingLabel(row) : failed ? 'Couldn’t transcribe — your audio is saved' : 'Saved audio, not transcribed yet';
  const label = `${time}, ${duration}, ${language}. ${text || placeholder}${failed ? '. Transcription failed; audio saved' : ''}${interrupted ? '. Interrupted; partial audio kept' : ''}`;
  const tab = tabbable ? 0 : -1;
  const kind = row.mode.attempt?.profile?.kind;
  const polishing = !row.working && modePending(row);
  const delivery = deliveryLabel(row);
  const meta: React.ReactNode[] = [];
  if (row.working && text)
    meta.push(
      <span key="w">
        <Spinner /> {workingLabel(row)}
      </span>,
    );
  if (!row.working && failed)
    meta.push(
      <span key="f" className="danger">
        <XCircle size={12} aria-hidden="true" /> {text ? 'Last attempt failed' : 'Failed'}
        {onRetry && (
          <>
            {' · '}
            <button type="button" className="link" tabIndex={tab} onClick={() => onRetry(row)}>
              Retry
            </button>
          </>
        )}
      </span>,
    );
  if (!row.working && !row.job && !row.successfulJob)
    meta.push(
      onRetry ? (
        <button key="t" type="button" className="link" tabIndex={tab} onClick={() => onRetry(row)}>
          Transcribe
        </button>
      ) : (
        <span key="t">Not transcribed</span>
      ),
    );
  if (interrupted)
    meta.push(
      <span key="i" className="warn">
        <AlertTriangle size={12} aria-hidden="true" /> Interrupted · partial audio kept
      </span>,
    );
  // The language stays beside the time, so a row with nothing else to say takes no meta line.
  const languageTag = text && !failed && !row.working ? (LanguageTags[recording.language] ?? 'EN') : null;
  const parts: React.ReactNode[] = [];
  if (languageTag) {
    if (row.mode.status === 'succeeded' && (kind === 'super' || kind === 'command'))
      parts.push(
        kind === 'super' ? (
          <span key="p">
            <Sparkles size={12} aria-hidden="true" /> Polished
          </span>
        ) : (
          'Command'
        ),
      );
    if (polishing) parts.push(`${row.mode.attempt?.profile?.name ?? 'Mode'} polishing… · showing what you said`);
    if (delivery) parts.push(delivery);
  }
  if (parts.length)
    meta.push(
      <span key="m" className="meta-parts">
        {parts.map((part, i) => (
          <span key={i}>
            {i > 0 && ' · '}
            {part}
          </span>
        ))}
      </span>,
    );
  return (
    <div
      className={`history-row${selected ? ' current' : ''}${fresh ? ' fresh' : ''}`}
      data-row={recording.id}
      role="listitem"
      style={{ top }}
      onContextMenu={(e) => openContextMenu(e, menu(row, text))}
    >
      <button
        type="button"
        className="row-hit"
        tabIndex={tab}
        aria-label={label}
        aria-current={selected ? 'true' : undefined}
        onClick={() => onSelect(recording.id)}
      />
      <p className={text ? 'row-text' : 'row-text pending'} dir={text ? textDirection(text) : undefined}>
        {text || (
          <>
            {row.working && <Spinner />} {placeholder}
          </>
        )}
      </p>
      <div className="row-end">
        {languageTag && <span className="row-language">{languageTag}</span>}
        <time dateTime={recording.createdAt.toISOString()}>{time}</time>
        <span className="row-duration">{duration}</span>
        {text && (
          <button
            type="button"
            className="icon-button small"
            tabIndex={tab}
            aria-label={`Copy the ${time} transcript`}
            title={modePending(row) ? 'Copy the original while polishing finishes' : 'Copy'}
            onClick={() => onCopy(recording.id, text)}
          >
            {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
          </button>
        )}
      </div>
      {meta.length > 0 && (
        <div className="row-meta" dir="ltr">
          {meta}
        </div>
      )}
    </div>
  );
});
