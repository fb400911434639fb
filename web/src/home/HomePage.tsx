// Home: the dictation surface joined with the history of saved dictations and the reader column.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { AlertTriangle, Check, Copy, Download, FileText, Play, RefreshCw } from 'lucide-react';
import { listenEvent } from '../bridge';
import { ModesApi } from '../service/apis';
import type { PageSettings, ProviderDescription } from '../service/client';
import { readProviders, type TextModelChoice } from '../service/modeProviders';
import type { OwnerJobs } from '../page/ownerJobs';
import { choiceValue, useTextKey } from '../page/address';
import { languageName, localPlace, modelDisplayName, shortModelName } from '../page/labels';
import type { SessionSnapshot } from '../session/messages';
import type { SessionOwner } from '../session/owner';
import type { SavedRecordingsList } from '../session/savedRecordings';
import { recordingFileName } from '../session/captureAdapter';
import { clipboardFailed, copiedMs, copyText, countWords, offerDownload, offerText, wordsText } from '../ui/format';
import type { MenuEntry } from '../ui/contextMenu';
import { paceView, paced } from '../page/viewPace';
import { textModelLabel } from './marks';
import { DictationDock, LiveStage, StartCard, type FlowName, type ModeProfile, type ModeSettings } from './dock';
import { dockLevels, flowOf, freshMs, idleAfterMs, levelSilenceMs, levelValue, noteLiveSession, silentLevels } from './flow';
import { deriveRows, historyFilters, latestSuccessfulJob, rowText, type HistoryFilter, type HistoryRow } from './history';
import { BatchPanel } from './BatchPanel';
import { HistoryList } from './HistoryList';
import { useLiveProcessingResults } from './liveResults';
import { TranscriptDetail } from './TranscriptDetail';
import type { VersionId } from './transcriptText';

export const undoMs = 5000;
const toastMs = 3200;

interface Toast {
  id: number;
  icon: ReactNode;
  text: string;
  action?: { label: string; run: () => void };
}

export interface HomeProps {
  owner: SessionOwner;
  recordings: SavedRecordingsList;
  jobs: OwnerJobs;
  settings: PageSettings;
  onSettings?: (s: PageSettings) => void;
  providers: ProviderDescription[];
  engineReady: boolean;
  usable: boolean;
  unavailable: string | null;
  capabilityIssue: string | null;
  shortcut: string | null;
  toggle: boolean;
  openEngine?: () => void;
  openModes?: () => void;
}

interface FlowState {
  flow: FlowName;
  snapshot: SessionSnapshot;
  sessionId: string | null;
  turnaroundMs: number | null;
}

function useFlow(owner: SessionOwner): FlowState {
  const [state, setState] = useState<FlowState>(() => {
    noteLiveSession(owner.snapshot);
    const flow = flowOf(owner.snapshot);
    return { flow, snapshot: owner.snapshot, sessionId: flow === 'idle' ? null : owner.snapshot.session_id, turnaroundMs: null };
  });
  const current = useRef(state);
  useEffect(() => {
    let started: number | null = null;
    let idleTimer: ReturnType<typeof setTimeout> | null = null;
    // The flow and its turnaround follow every snapshot as it comes; only showing them is paced.
    const publish = (next: FlowState) => {
      current.current = next;
      paceView(() => setState(next));
    };
    const off = owner.subscribe((m) => {
      if (m.kind !== 'snapshot') return;
      noteLiveSession(m);
      const flow = flowOf(m);
      const sessionId = flow === 'idle' ? null : m.session_id;
      if (flow === 'opening' || flow === 'recording') started = null;
      if (flow === 'transcribing' && started === null) started = performance.now();
      const old = current.current;
      if (old.flow === flow && old.sessionId === sessionId) return publish({ ...old, snapshot: m });
      if (idleTimer !== null) clearTimeout(idleTimer);
      const ended = flow === 'done' || flow === 'failed';
      if (ended)
        idleTimer = setTimeout(() => {
          if (current.current.flow === flow) publish({ ...current.current, flow: 'idle', sessionId: null });
        }, idleAfterMs);
      publish({ flow, snapshot: m, sessionId, turnaroundMs: ended && started !== null ? performance.now() - started : null });
    });
    return () => {
      off();
      if (idleTimer !== null) clearTimeout(idleTimer);
    };
  }, [owner]);
  return state;
}

function useLevels(owner: SessionOwner, recording: boolean): number[] {
  const [levels, setLevels] = useState(silentLevels);
  const last = useRef(0);
  useEffect(() => {
    if (!recording) {
      setLevels(silentLevels());
      return;
    }
    const off = owner.subscribe((m) => {
      if (m.kind !== 'level') return;
      last.current = performance.now();
      paceView(() => setLevels((l) => [...l.slice(1), levelValue(m.rms)]));
    });
    const watch = setInterval(() => {
      if (performance.now() - last.current > levelSilenceMs) setLevels((l) => (l.every((v) => v === 0) ? l : silentLevels()));
    }, 100);
    return () => {
      off();
      clearInterval(watch);
    };
  }, [owner, recording]);
  return levels;
}

function useModes(flow: FlowName) {
  const [modes, setModes] = useState<ModeSettings | null>(null);
  const [choices, setChoices] = useState<TextModelChoice[]>([]);
  const load = useCallback(() => {
    ModesApi.settings().then(
      (m) => setModes(m),
      () => {},
    );
    readProviders().then(
      (c) => setChoices(c),
      () => {},
    );
  }, []);
  useEffect(load, [load]);
  useEffect(() => {
    if (flow === 'opening') load();
  }, [flow, load]);
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    listenEvent('quorin-modes-changed', load).then(
      (o) => (live ? (off = o) : o()),
      () => {},
    );
    return () => {
      live = false;
      off?.();
    };
  }, [load]);
  const ready = useCallback(
    (p: ModeProfile) =>
      p.kind === 'regular' || choices.some((c) => c.configured && c.selection.provider === p.text_model?.provider && c.selection.model === p.text_model?.model),
    [choices],
  );
  return { modes, setModes, ready };
}

export function HomePage(p: HomeProps) {
  const { owner, recordings, jobs } = p;
  const { flow, snapshot, sessionId, turnaroundMs } = useFlow(owner);
  const capture = useSyncExternalStore(
    paced<[]>((l) => recordings.subscribe(l)),
    () => recordings.snapshot,
  );
  const preview = useSyncExternalStore(
    paced<[]>((l) => owner.subscribePreview(l)),
    () => owner.preview,
  );
  const delivery = useSyncExternalStore(
    paced<[]>((l) => owner.subscribeDelivery(l)),
    () => owner.delivery,
  );
  const waiting = useSyncExternalStore(
    paced<[]>((l) => owner.subscribeWaiting(l)),
    () => owner.waiting,
  );
  const recordingNow = flow === 'recording' || capture.state === 'recording';
  const levels = useLevels(owner, recordingNow);
  const { modes, setModes, ready: modeReady } = useModes(flow);
  const [selectedKey, setSelected] = useTextKey('session');
  const [searchKey, setSearch] = useTextKey('q');
  const [filterKey, setFilter] = useTextKey('filter');
  const [viewKey, setView] = useTextKey('view');
  const filter = choiceValue<HistoryFilter>(filterKey, historyFilters, 'all');
  const view = viewKey ?? 'result';
  const [toast, setToast] = useState<Toast | null>(null);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [copyStatus, setCopyStatus] = useState('');
  const [playId, setPlayId] = useState<string | null>(null);
  const [freshId, setFreshId] = useState<string | null>(null);
  const [readerOpen, setReaderOpen] = useState(false);
  const movedAway = useRef(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const previousRows = useRef(new Map<string, HistoryRow>());
  const previousList = useRef<HistoryRow[]>([]);

  const successIds = useMemo(
    () => capture.recordings.map((r) => latestSuccessfulJob(jobs.saved.get(r.id))?.id).filter((id): id is string => !!id),
    [capture.recordings, jobs.saved],
  );
  const live = useLiveProcessingResults(successIds);
  const rows = useMemo(() => {
    const next = deriveRows(capture.recordings, jobs.saved, jobs.working, live.results, previousRows.current);
    // Polls that changed no row keep the list itself, so the history does not filter and lay out
    // thousands of rows again.
    const old = previousList.current;
    if (next.length === old.length && next.every((r, i) => r === old[i])) return old;
    previousRows.current = new Map(next.map((r) => [r.recording.id, r]));
    previousList.current = next;
    return next;
  }, [capture.recordings, jobs.saved, jobs.working, live.results]);
  const selected = rows.find((r) => r.recording.id === selectedKey) ?? rows[0] ?? null;
  const selectedId = selected?.recording.id ?? null;

  useEffect(() => {
    if (selectedId && selectedId !== capture.selectedId) void recordings.select(selectedId);
  }, [selectedId, capture.selectedId, recordings]);

  const showToast = useCallback((t: Omit<Toast, 'id'>) => setToast({ ...t, id: Date.now() }), []);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast((t) => (t?.id === toast.id ? null : t)), toast.action ? undoMs : toastMs);
    return () => clearTimeout(timer);
  }, [toast]);

  // The dictation that just ended becomes the reader's, unless the user moved elsewhere.
  useEffect(() => {
    if (flow === 'opening' || flow === 'recording') movedAway.current = false;
    if ((flow === 'done' || flow === 'failed') && sessionId) {
      if (!movedAway.current) {
        setSelected(sessionId);
        setView(null);
      }
      setFreshId(sessionId);
      const timer = setTimeout(() => setFreshId((f) => (f === sessionId ? null : f)), freshMs);
      return () => clearTimeout(timer);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the address setters are not state
  }, [flow, sessionId]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.key.toLowerCase() !== 'f') return;
      if (document.querySelector('[aria-modal=true]')) return;
      event.preventDefault();
      setReaderOpen(false);
      searchRef.current?.focus();
      searchRef.current?.select();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const select = useCallback(
    (id: string) => {
      if (flow !== 'idle') movedAway.current = true;
      setSelected(id);
      setReaderOpen(true);
    },
    [flow, setSelected],
  );
  const copy = useCallback(async (id: string, text: string) => {
    const ok = await copyText(text);
    setCopiedId(ok ? id : null);
    setCopyStatus(ok ? 'Copied' : clipboardFailed);
    setTimeout(() => {
      setCopiedId(null);
      setCopyStatus('');
    }, copiedMs);
  }, []);
  const saveAudio = useCallback(
    (row: HistoryRow) =>
      void recordings.exportRecording(row.recording.id).then(
        (blob) => {
          offerDownload(blob, recordingFileName(row.recording.metadata));
          recordings.markDownloaded(row.recording.id);
        },
        () => {},
      ),
    [recordings],
  );
  const retry = useMemo(
    () =>
      p.usable
        ? (row: HistoryRow) => {
            select(row.recording.id);
            void jobs.transcribe(row.recording);
          }
        : undefined,
    [p.usable, select, jobs],
  );
  const menu = useCallback(
    (row: HistoryRow, text: string): MenuEntry[] =>
      [
        { label: 'Copy text', icon: <Copy size={14} />, disabled: !text, run: () => void copy(row.recording.id, text) },
        {
          label: 'Play audio',
          icon: <Play size={14} />,
          run: () => {
            select(row.recording.id);
            setPlayId(row.recording.id);
          },
        },
        p.usable && {
          label: row.job || row.successfulJob ? 'Transcribe again' : 'Transcribe',
          icon: <RefreshCw size={14} />,
          disabled: row.working,
          run: () => void jobs.transcribe(row.recording),
        },
        { kind: 'separator' },
        { label: 'Save audio…', icon: <Download size={14} />, run: () => saveAudio(row) },
        { label: 'Save text…', icon: <FileText size={14} />, disabled: !text, run: () => offerText(text, `velloran-dictate-${row.recording.id}-result.txt`) },
      ].filter(Boolean) as MenuEntry[],
    [copy, select, p.usable, jobs, saveAudio],
  );

  const refused = (what: string) => (ack: { outcome: string; error_code: string | null }) => {
    if (ack.outcome === 'rejected') showToast({ icon: <AlertTriangle size={14} />, text: `The dictation could not ${what} (${ack.error_code}).` });
  };
  const start = () => void owner.recorder.start().then(refused('start yet'));
  const stop = () => void owner.recorder.stop().then(refused('stop'));
  const discard = () => {
    const id = owner.snapshot.session_id;
    if (!id) return;
    void owner.discardWithUndo(undoMs).then((ack) => {
      if (ack.outcome === 'rejected') return refused('change')(ack);
      showToast({
        icon: <Check size={14} />,
        text: 'Dictation discarded',
        action: {
          label: 'Undo',
          run: () => {
            if (owner.keep(id)) {
              showToast({ icon: <Check size={14} />, text: 'Kept. It’s in your history, not transcribed.' });
              setSelected(id);
            } else showToast({ icon: <AlertTriangle size={14} />, text: 'It was already deleted.' });
          },
        },
      });
    });
  };
  const chooseMode = async (id: string) => {
    try {
      const fresh = await ModesApi.settings();
      setModes(await ModesApi.save({ ...fresh, active: id }));
    } catch (error) {
      showToast({ icon: <AlertTriangle size={14} />, text: `Mode not changed: ${error instanceof Error ? error.message : String(error)}` });
    }
  };

  const active = modes?.profiles.find((m) => m.id === modes.active);
  const selection = p.settings.transcription.selection;
  const canStart = flow !== 'opening' && flow !== 'recording';
  const startBlocked = canStart ? null : 'Finishing the current dictation…';
  const sessionRow = rows.find((r) => r.recording.id === sessionId);
  const words = sessionRow ? countWords(rowText(sessionRow)) : 0;
  const outcome = outcomeOf(flow, snapshot.state === 'saved', delivery, words, turnaroundMs);
  const running = flow === 'opening' || flow === 'recording' || flow === 'transcribing' || flow === 'processing';
  const toastView = toast && (
    <div className="toast" role="status" key={toast.id}>
      {toast.icon}
      <span>{toast.text}</span>
      {toast.action && (
        <button
          type="button"
          className="link"
          onClick={() => {
            setToast(null);
            toast.action!.run();
          }}
        >
          {toast.action.label}
        </button>
      )}
    </div>
  );

  if (capture.error === null && rows.length === 0 && !capture.loading && flow === 'idle')
    return (
      <div className="home empty" data-session={snapshot.state}>
        <StartCard
          shortcut={p.shortcut}
          toggle={p.toggle}
          canStart={canStart}
          startBlocked={startBlocked}
          onStart={start}
          setup={`${active?.name ?? 'Regular'} · ${shortModelName(selection.model)} · ${selection.provider === 'local' ? localPlace : 'cloud'} · ${languageName(p.settings.transcription.input_language)}`}
        />
        {toastView}
      </div>
    );

  const record = selected ? jobs.saved.get(selected.recording.id) : undefined;
  return (
    <div className="home" data-session={snapshot.state}>
      <h1 className="sr-only">Home</h1>
      {capture.error && (
        <p className="notice danger" role="alert">
          {capture.error}
        </p>
      )}
      <div className="home-split" data-reader={(selected && readerOpen) || running ? 'open' : 'closed'}>
        <HistoryList
          rows={rows}
          selectedId={selectedId}
          search={searchKey ?? ''}
          onSearch={(q) => setSearch(q === '' ? null : q)}
          filter={filter}
          onFilter={(f) => setFilter(f === 'all' ? null : f)}
          loading={capture.loading}
          menu={menu}
          onCopy={copy}
          copiedId={copiedId}
          copyStatus={copyStatus}
          onRetry={retry}
          onSelect={select}
          freshId={freshId}
          searchRef={searchRef}
          top={<BatchPanel recordings={capture.recordings} saved={jobs.saved} transcription={p.settings.transcription} modes={modes} />}
        />
        <div className="reader">
          {running ? (
            <LiveStage
              flow={flow}
              text={snapshot.state === 'canceled' ? '' : preview}
              levels={levels}
              elapsedMs={capture.elapsed}
              shortcut={p.shortcut}
              toggle={p.toggle}
              livePreview={selection.provider === 'local'}
              model={modelDisplayName(selection.model)}
              kind={active?.kind}
              textModel={active ? textModelLabel(active) : null}
              deliver
            />
          ) : selected ? (
            <TranscriptDetail
              key={selected.recording.id}
              recording={selected.recording}
              job={selected.job}
              history={record?.history ?? []}
              mode={selected.job?.status.state === 'succeeded' ? (live.results.get(selected.job.id) ?? { status: 'loading' }) : null}
              reloadModes={live.reload}
              working={selected.working}
              attempted={!!record && !record.job}
              error={jobs.errors.get(selected.recording.id) ?? null}
              capabilityIssue={p.capabilityIssue}
              unavailable={p.unavailable}
              view={view}
              onView={(v: VersionId) => setView(v === 'result' ? null : v)}
              playRequested={playId === selected.recording.id}
              onPlayed={() => setPlayId(null)}
              modes={modes}
              transcribeAgain={p.usable ? () => void jobs.transcribe(selected.recording) : undefined}
              updateJob={jobs.updateJob}
              downloadAudio={() => saveAudio(selected)}
              openEngine={p.openEngine}
              back={() => setReaderOpen(false)}
            />
          ) : (
            <div className="empty-state">
              <strong>Nothing selected</strong>
              <p>Pick a dictation on the left to read it.</p>
            </div>
          )}
        </div>
      </div>
      {waiting > 0 && (
        <p className="waiting-note" data-testid="waiting">
          {waiting === 1 ? 'One earlier dictation is still being inserted.' : `${waiting} earlier dictations are still being inserted.`}
        </p>
      )}
      <DictationDock
        flow={flow}
        levels={levels.slice(-dockLevels)}
        modes={modes}
        settings={p.settings}
        canStart={canStart}
        startBlocked={startBlocked}
        onStart={start}
        onStop={stop}
        onDiscard={jobs.sessionBusy || capture.state !== 'idle' ? discard : undefined}
        shortcut={p.shortcut}
        toggle={p.toggle}
        modeReady={modeReady}
        engineReady={p.engineReady}
        providers={p.providers}
        onMode={(id) => void chooseMode(id)}
        onSettings={p.onSettings}
        onOpenModes={p.openModes}
        onOpenModels={p.openEngine}
        outcome={outcome}
        elapsedMs={capture.elapsed}
        sessionState={snapshot.state}
      />
      {toastView}
    </div>
  );
}

export function outcomeOf(
  flow: FlowName,
  recordOnly: boolean,
  delivery: { pasted: boolean; copied: boolean; message: string; app?: string } | null,
  words: number,
  turnaroundMs: number | null,
): ReactNode {
  if (flow === 'failed')
    return (
      <span className="outcome danger" data-testid="delivery">
        Couldn’t transcribe — your audio is saved
      </span>
    );
  if (flow !== 'done') return null;
  if (recordOnly)
    return (
      <span className="outcome warn" data-testid="delivery">
        Saved — not transcribed, no speech model is ready
      </span>
    );
  const count = wordsText(words);
  if (!delivery || delivery.message === 'Processing the captured mode…')
    return (
      <span className="outcome" data-testid="delivery">
        Transcribed{count}
      </span>
    );
  if (delivery.pasted)
    return (
      <span className="outcome success" data-testid="delivery">
        Pasted{delivery.app ? ` into ${delivery.app}` : ''}
        {count}
        {turnaroundMs !== null && <span className="muted"> in {(turnaroundMs / 1000).toFixed(1)} s</span>}
      </span>
    );
  if (delivery.copied)
    return (
      <span className="outcome warn" title={delivery.message} data-testid="delivery">
        Copied — press Ctrl V to paste
      </span>
    );
  return (
    <span className="outcome warn" title={delivery.message} data-testid="delivery">
      {delivery.message || 'Kept — nothing was pasted'}
    </span>
  );
}
