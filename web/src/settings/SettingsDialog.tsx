// The settings dialog: twelve sections in four groups with a live summary each, a search over the
// rendered settings, back navigation from the keys section, and a focus that stays inside.
import { Fragment, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ArrowLeft, ChevronRight, Search, X } from 'lucide-react';
import { callCommand, productName } from '../bridge';
import type { Microphones, ModeSettings, ShortcutDesktop } from '../replies';
import { SetupApi, type SetupReport } from '../service/client';
import { MicrophonesApi, ModesApi } from '../service/apis';
import { Dialog, keepTabInside } from '../ui/blocks';
import type { SettingsContext, SettingsInputs, SystemSettings } from './context';
import { buildSettingsIndex, revealSetting } from './domIndex';
import { rankSettings, type IndexEntry, type SearchResult } from './search';
import { closeDecision, sectionLabels, settingsGroups, settingsSections, type EditorState, type SectionId } from './sections';
import { sectionViews } from './views';
import { offeredUpdate, sectionSummaries } from './summaries';
import { useLoaded } from '../ui/loaded';

export interface SettingsDialogProps extends SettingsInputs {
  section: SectionId;
  initialQuery: string;
  onSection: (id: SectionId) => void;
  onClose: () => void;
}

// Loads once when the dialog opens; a failure leaves the value (and its summary) out.
function useSearchIndex(container: React.RefObject<HTMLElement | null>, active: boolean): IndexEntry[] {
  const [entries, setEntries] = useState<IndexEntry[]>([]);
  useEffect(() => {
    const root = container.current;
    if (!active || !root) return;
    let frame = 0;
    const rebuild = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => setEntries(buildSettingsIndex(root)));
    };
    rebuild();
    const watcher = new MutationObserver(rebuild);
    watcher.observe(root, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['aria-label', 'placeholder', 'title'] });
    return () => {
      watcher.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [container, active]);
  return entries;
}

function SearchResults({
  query,
  results,
  onOpen,
  field,
}: {
  query: string;
  results: SearchResult[];
  onOpen: (r: SearchResult) => void;
  field: React.RefObject<HTMLInputElement | null>;
}) {
  if (results.length === 0) return <p className="settings-empty">No settings match “{query.trim()}”.</p>;
  const move = (event: React.KeyboardEvent<HTMLButtonElement>) => {
    const items = [...(event.currentTarget.closest('ul')?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    const at = items.indexOf(event.currentTarget);
    if (event.key === 'ArrowDown') items[Math.min(at + 1, items.length - 1)]?.focus();
    else if (event.key === 'ArrowUp') (at === 0 ? field.current : items[at - 1])?.focus();
    else return;
    event.preventDefault();
  };
  return (
    <>
      <p className="sr-only" role="status">
        {results.length} {results.length === 1 ? 'setting' : 'settings'} found
      </p>
      <ul className="settings-results" aria-label="Matching settings">
        {results.map((r) => (
          <li key={`${r.section}-${r.title}`}>
            <button type="button" className="settings-result" onClick={() => onOpen(r)} onKeyDown={move}>
              <strong>{r.title || r.sectionLabel}</strong>
              <span className="settings-result-path">
                {r.sectionLabel}
                {r.group && r.group !== r.sectionLabel && (
                  <>
                    <ChevronRight size={12} aria-hidden="true" />
                    {r.group}
                  </>
                )}
              </span>
              {r.snippet && <span className="settings-result-snippet">{r.snippet}</span>}
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { section, onSection, onClose } = props;
  const [query, setQuery] = useState(props.initialQuery);
  const searching = query.trim() !== '';
  const box = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const { value: setup, set: setSetup } = useLoaded<SetupReport>(SetupApi.load);
  const { value: system, set: setSystem } = useLoaded<SystemSettings>(() => (props.shell ? callCommand('system_settings_get') : Promise.reject()));
  const { value: microphones, set: setMicrophones } = useLoaded<Microphones>(() => (props.shell ? MicrophonesApi.list() : Promise.reject()));
  const { value: modes } = useLoaded<ModeSettings>(ModesApi.settings);
  const { value: desktop } = useLoaded<ShortcutDesktop>(() => (props.shell ? callCommand('shortcut_desktop_get') : Promise.reject()));
  const [keysReturn, setKeysReturn] = useState<{ section: SectionId; scroll: number } | null>(null);
  const [keysFocus, setKeysFocus] = useState<string | null>(null);
  const [recordingCount, setRecordingCount] = useState(0);
  const [editor, setEditor] = useState<EditorState>({ dirty: false, busy: false });
  const [asking, setAsking] = useState(false);
  // The modes editor, once shown, stays rendered so that its unsaved edits survive other sections.
  const [modesShown, setModesShown] = useState(section === 'modes');
  if (section === 'modes' && !modesShown) setModesShown(true);
  const guard = useRef({ editor, asking });
  guard.current = { editor, asking };
  const reportEditor = useCallback((next: EditorState) => setEditor((was) => (was.dirty === next.dirty && was.busy === next.busy ? was : next)), []);
  const reveal = useRef<(() => void) | null>(null);
  const scrollAfter = useRef<number>(0);

  useEffect(() => {
    const list = props.recordings;
    if (!list) return;
    const read = () => setRecordingCount(list.snapshot.recordings.length);
    read();
    return list.subscribe(read);
  }, [props.recordings]);

  // Entering or leaving keys remembers or restores the scroll; any other switch starts at the top.
  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = scrollAfter.current;
    scrollAfter.current = 0;
  }, [section]);
  useEffect(() => () => reveal.current?.(), []);

  const go = useCallback(
    (next: SectionId) => {
      if (next !== 'keys') {
        if (keysReturn && next === keysReturn.section) scrollAfter.current = keysReturn.scroll;
        setKeysReturn(null);
        setKeysFocus(null);
      }
      onSection(next);
    },
    [keysReturn, onSection],
  );
  const openKeys = useCallback(
    (provider?: string) => {
      if (section !== 'keys') setKeysReturn({ section, scroll: body.current?.scrollTop ?? 0 });
      setKeysFocus(provider ?? null);
      onSection('keys');
    },
    [section, onSection],
  );

  const entries = useSearchIndex(body, searching);
  const results = useMemo(() => (searching ? rankSettings(query, entries) : []), [searching, query, entries]);
  const openResult = (r: SearchResult) => {
    setQuery('');
    go(r.section);
    reveal.current?.();
    requestAnimationFrame(() => {
      if (body.current) reveal.current = revealSetting(body.current, r.title);
    });
  };

  const requestClose = useCallback(() => {
    const decision = closeDecision(guard.current.editor);
    if (decision === 'close') onClose();
    else if (decision === 'ask') setAsking(true);
  }, [onClose]);

  // The dialog takes the focus; Tab cycles inside; Escape closes.
  useEffect(() => {
    box.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      const root = box.current;
      // The unsaved-changes question handles its own keys.
      if (!root || guard.current.asking) return;
      // Escape in a search field with text only clears it (the field's own handler).
      if (event.key === 'Escape' && !(event.target instanceof HTMLInputElement && event.target.type === 'search' && event.target.value !== '')) {
        event.preventDefault();
        event.stopPropagation();
        requestClose();
        return;
      }
      keepTabInside(event, root);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [requestClose]);

  const context: SettingsContext = { ...props, setup, setSetup, system, setSystem, microphones, setMicrophones, openKeys, keysFocus, open: go, reportEditor };
  const summaries = sectionSummaries({
    settings: props.settings,
    providers: props.providers,
    cloud: setup ? setup.cloud : null,
    preferences: props.preferences,
    desktop,
    microphones,
    modes,
    system,
    themeName: props.theme.theme.name,
    recordings: recordingCount,
    version: props.version,
    update: props.updates.view,
  });
  const updateFlag = offeredUpdate(props.updates.view) && <span className="badge">Update available</span>;
  const info = settingsSections.find((s) => s.id === section)!;
  const rendered = (id: SectionId) => searching || id === section || (id === keysReturn?.section && section === 'keys') || (id === 'modes' && modesShown);

  return (
    <div className="settings-backdrop" onMouseDown={(e) => e.target === e.currentTarget && requestClose()}>
      <div ref={box} className="settings-dialog" role="dialog" aria-modal="true" aria-label="Settings" tabIndex={-1}>
        <nav className="settings-nav" aria-label="Settings sections">
          <label className="settings-search">
            <Search size={14} aria-hidden="true" />
            <input
              ref={field}
              type="search"
              aria-label="Search settings"
              placeholder="Search settings"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape' && query !== '') {
                  e.preventDefault();
                  setQuery('');
                } else if (e.key === 'Enter' && results[0]) {
                  e.preventDefault();
                  openResult(results[0]);
                } else if (e.key === 'ArrowDown') {
                  e.preventDefault();
                  body.current?.querySelector<HTMLButtonElement>('.settings-result')?.focus();
                }
              }}
            />
          </label>
          {settingsGroups.map((group) => (
            <Fragment key={group}>
              <h3 className="settings-nav-group">{group}</h3>
              {settingsSections
                .filter((s) => s.group === group)
                .map(({ id, label, icon: Icon }) => {
                  const summary = summaries[id];
                  return (
                    <button
                      key={id}
                      type="button"
                      className="settings-nav-item"
                      aria-current={!searching && id === section ? 'page' : undefined}
                      data-attention={summary?.attention ? 'true' : undefined}
                      onClick={() => {
                        setQuery('');
                        go(id);
                      }}
                    >
                      <Icon size={16} aria-hidden="true" />
                      <span className="settings-nav-text">
                        <span>{label}</span>
                        {summary && <small>{summary.text}</small>}
                      </span>
                      {id === 'about' && updateFlag}
                    </button>
                  );
                })}
            </Fragment>
          ))}
          <button type="button" className="settings-nav-version" onClick={() => go('about')}>
            {productName} {props.version}
            {updateFlag}
          </button>
        </nav>
        <section className="settings-panel">
          <header className="settings-head">
            {keysReturn && section === 'keys' && !searching && (
              <button type="button" className="button ghost small" onClick={() => go(keysReturn.section)}>
                <ArrowLeft size={14} aria-hidden="true" className="mirror" /> Back to {sectionLabels[keysReturn.section]}
              </button>
            )}
            <div className="settings-title">
              <h2>{searching ? 'Search' : info.label}</h2>
              {!searching && <p>{info.purpose}</p>}
            </div>
            <button type="button" className="icon-button" aria-label="Close settings" disabled={editor.busy} onClick={requestClose}>
              <X size={16} aria-hidden="true" />
            </button>
          </header>
          {editor.dirty && (searching || section !== 'modes') && (
            <p className="settings-note" role="status">
              You have unsaved mode changes.{' '}
              <button
                type="button"
                className="link"
                onClick={() => {
                  setQuery('');
                  go('modes');
                }}
              >
                Return to Modes
              </button>
            </p>
          )}
          <div ref={body} className="settings-body">
            {searching && <SearchResults query={query} results={results} onOpen={openResult} field={field} />}
            {settingsSections.map(({ id }) =>
              rendered(id) ? (
                <div key={id} data-section={id} hidden={searching || id !== section} className="settings-section">
                  {sectionBody(id, context)}
                </div>
              ) : null,
            )}
          </div>
        </section>
      </div>
      {asking && (
        <Dialog title="Unsaved mode changes" onClose={() => setAsking(false)}>
          <p>Your mode changes have not been saved.</p>
          <div className="dialog-actions">
            <button
              type="button"
              className="button"
              onClick={() => {
                setAsking(false);
                setQuery('');
                go('modes');
              }}
            >
              Keep editing
            </button>
            <button type="button" className="button danger" onClick={onClose}>
              Discard and close
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

function sectionBody(id: SectionId, context: SettingsContext): ReactNode {
  const view = sectionViews[id];
  return view(context);
}
