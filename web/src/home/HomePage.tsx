// Home: the dictation surface joined with the history of saved dictations and the reader column.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ComponentProps } from 'react';
import { AlertTriangle, Check } from 'lucide-react';
import { ModesApi } from '../service/apis';
import type { PageSettings, ProviderDescription } from '../service/client';
import type { OwnerJobs } from '../page/ownerJobs';
import { choiceValue, useTextKey } from '../page/address';
import { languageName, localPlace, modelDisplayName, shortModelName } from '../page/labels';
import type { SessionOwner } from '../session/owner';
import type { SavedRecordingsList } from '../session/savedRecordings';
import { countWords } from '../ui/format';
import { paced } from '../page/viewPace';
import { textModelLabel } from './marks';
import { DictationDock, LiveStage, StartCard, type DockProps } from './dock';
import { dockLevels, freshMs } from './flow';
import { deriveRows, historyFilters, latestSuccessfulJob, rowText, type HistoryFilter, type HistoryRow } from './history';
import { BatchPanel } from './BatchPanel';
import { HistoryList } from './HistoryList';
import { useModes } from './homeModes';
import { useFlow, useLiveCapture } from './liveFlow';
import { useLiveProcessingResults } from './liveResults';
import { outcomeOf } from './outcome';
import { useRowActions } from './rowActions';
import { undoMs, useToast } from './toast';
import { TranscriptDetail } from './TranscriptDetail';
import type { VersionId } from './transcriptText';

// How the shell started a dictation: by a hold (ended at the release) or otherwise (toggle true:
// ended at the next press).
export interface StartedAs {
  sessionId: string;
  toggle: boolean;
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
  // The dictation the shell started last, whose words follow how it was started.
  startedAs?: StartedAs | null;
  // The desktop runs the dictation command on a shortcut of its own.
  bound?: boolean;
  openEngine?: () => void;
  openModes?: () => void;
}

// The dock and the stage follow the capture at once, as the panel does; the rest of Home may catch
// up later. A window without the focus may still be watched: tiled beside the application the user
// dictates into, as Wayland desktops place it.
function FollowingDock({ owner, ...p }: Omit<DockProps, 'levels' | 'elapsedMs'> & { owner: SessionOwner }) {
  const live = useLiveCapture(owner);
  return <DictationDock {...p} flow={live.flow ?? p.flow} levels={live.levels.slice(-dockLevels)} elapsedMs={live.elapsedMs} />;
}

function FollowingStage({ owner, ...p }: Omit<ComponentProps<typeof LiveStage>, 'levels' | 'elapsedMs'> & { owner: SessionOwner }) {
  const live = useLiveCapture(owner);
  return <LiveStage {...p} flow={live.flow ?? p.flow} levels={live.levels} elapsedMs={live.elapsedMs} />;
}

export function HomePage(p: HomeProps) {
  const { owner, recordings, jobs } = p;
  const { flow, snapshot, sessionId, turnaroundMs } = useFlow(owner);
  const recording = flow === 'opening' || flow === 'recording';
  const toggle = recording && p.startedAs && p.startedAs.sessionId === sessionId ? p.startedAs.toggle : p.toggle;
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
  const { modes, setModes, ready: modeReady } = useModes(flow);
  const [selectedKey, setSelected] = useTextKey('session');
  const [searchKey, setSearch] = useTextKey('q');
  const [filterKey, setFilter] = useTextKey('filter');
  const [viewKey, setView] = useTextKey('view');
  const filter = choiceValue<HistoryFilter>(filterKey, historyFilters, 'all');
  const view = viewKey ?? 'result';
  const { showToast, toastView } = useToast();
  const [freshId, setFreshId] = useState<string | null>(null);
  const [readerOpen, setReaderOpen] = useState(false);
  const movedAway = useRef(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const previousList = useRef<HistoryRow[]>([]);

  const successIds = useMemo(
    () => capture.recordings.map((r) => latestSuccessfulJob(jobs.saved.get(r.id))?.id).filter((id): id is string => !!id),
    [capture.recordings, jobs.saved],
  );
  const live = useLiveProcessingResults(successIds);
  const rows = useMemo(() => {
    const next = deriveRows(capture.recordings, jobs.saved, jobs.working, live.results, previousList.current);
    // Polls that changed no row keep the list itself, so the history does not filter and lay out
    // thousands of rows again.
    const old = previousList.current;
    if (next.length === old.length && next.every((r, i) => r === old[i])) return old;
    previousList.current = next;
    return next;
  }, [capture.recordings, jobs.saved, jobs.working, live.results]);
  const selected = rows.find((r) => r.recording.id === selectedKey) ?? rows[0] ?? null;
  const selectedId = selected?.recording.id ?? null;

  useEffect(() => {
    if (selectedId && selectedId !== capture.selectedId) void recordings.select(selectedId);
  }, [selectedId, capture.selectedId, recordings]);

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
  const { copy, copiedId, copyStatus, saveAudio, retry, menu, playId, setPlayId } = useRowActions(recordings, jobs, p.usable, select);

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

  if (capture.error === null && rows.length === 0 && !capture.loading && flow === 'idle')
    return (
      <div className="home empty" data-session={snapshot.state}>
        <StartCard
          shortcut={p.shortcut}
          bound={p.bound}
          toggle={toggle}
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
            <FollowingStage
              owner={owner}
              flow={flow}
              text={snapshot.state === 'canceled' ? '' : preview}
              shortcut={p.shortcut}
              bound={p.bound}
              toggle={toggle}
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
      <FollowingDock
        owner={owner}
        flow={flow}
        modes={modes}
        settings={p.settings}
        canStart={canStart}
        startBlocked={startBlocked}
        onStart={start}
        onStop={stop}
        onDiscard={jobs.sessionBusy || capture.state !== 'idle' ? discard : undefined}
        shortcut={p.shortcut}
        bound={p.bound}
        toggle={toggle}
        modeReady={modeReady}
        engineReady={p.engineReady}
        providers={p.providers}
        onMode={(id) => void chooseMode(id)}
        onSettings={p.onSettings}
        onOpenModes={p.openModes}
        onOpenModels={p.openEngine}
        outcome={outcome}
        sessionState={snapshot.state}
      />
      {toastView}
    </div>
  );
}
