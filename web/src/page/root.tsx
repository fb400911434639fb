// The main window's page: opens the one session owner (retrying with back-off), keeps the
// transcription settings in step with the service, and offers the dictation's controls.
import { createContext, useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { productName } from '../bridge';
import { checkService, defaultPageSettings, effectiveVocabulary, VocabularyApi, type PageSettings } from '../service/client';
import type { SessionAck } from '../session/messages';
import { openSessionOwner, type SessionOwner } from '../session/owner';
import { installShellRelay } from '../session/relay';
import { readSettings, saveSettings, serviceStatus, settingsAnswer, unavailableReason, type RootState } from './status';

export const settingsPeriodMs = 3000;
export const undoWindowMs = 5000;

export function retryDelayMs(tries: number): number {
  return Math.min(1000 * 2 ** tries, 30_000);
}

// The owner reads the page's settings through this, at the moment it needs them.
const rootRef: { current: RootState } = {
  current: {
    settings: defaultPageSettings(),
    settingsOk: false,
    settingsRead: false,
    vocabularyOk: false,
    vocabularyRead: false,
    providersRead: false,
    connection: 'checking',
    providers: [],
  },
};

let relayInstalled = false;

async function openOwner(): Promise<SessionOwner> {
  const owner = await openSessionOwner({ settings: () => settingsAnswer(rootRef.current) });
  if (!relayInstalled) {
    relayInstalled = true;
    await installShellRelay(owner);
  }
  return owner;
}

function usePageRoot(): PageRoot {
  const [root, setRoot] = useState<RootState>(rootRef.current);
  const [check, setCheck] = useState(0);
  const saveGeneration = useRef(0);
  const update = useCallback((change: (r: RootState) => Partial<RootState>) => {
    setRoot((r) => {
      const next = { ...r, ...change(r) };
      rootRef.current = next;
      return next;
    });
  }, []);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    let live = true;
    const read = async () => {
      await readSettings((change) => live && update(change), saveGeneration);
      if (!live) return;
      setCheck((n) => n + 1);
      timer = setTimeout(read, settingsPeriodMs);
    };
    void read();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [update]);

  useEffect(() => {
    const abort = new AbortController();
    checkService(abort.signal).then(
      (providers) => !abort.signal.aborted && update(() => ({ providers, providersRead: true, connection: 'online' })),
      () => !abort.signal.aborted && update(() => ({ providersRead: true, connection: 'offline' })),
    );
    VocabularyApi.load().then(
      (document) =>
        !abort.signal.aborted &&
        update((r) => ({
          settings: { ...r.settings, transcription: { ...r.settings.transcription, vocabulary: effectiveVocabulary(document) } },
          vocabularyOk: true,
          vocabularyRead: true,
        })),
      () => !abort.signal.aborted && update(() => ({ vocabularyOk: false, vocabularyRead: true })),
    );
    return () => abort.abort();
  }, [check, update]);

  const recheck = useCallback(() => {
    update(() => ({ connection: 'checking' }));
    setCheck((n) => n + 1);
  }, [update]);
  const save = useCallback((settings: PageSettings) => saveSettings(update, saveGeneration, settings), [update]);
  return { root, recheck, save };
}

export interface PageRoot {
  root: RootState;
  recheck: () => void;
  save: (settings: PageSettings) => Promise<void>;
}

// What the views of the main window read of the page root.
export const PageRootContext = createContext<PageRoot | null>(null);

function Dictation({ owner, root, recheck }: { owner: SessionOwner; root: RootState; recheck: () => void }) {
  const [snapshot, setSnapshot] = useState(owner.snapshot);
  const [note, setNote] = useState<string | null>(null);
  const [undo, setUndo] = useState<string | null>(null);
  useEffect(() => owner.subscribe((m) => m.kind === 'snapshot' && setSnapshot(m)), [owner]);
  const preview = useSyncExternalStore((l) => owner.subscribePreview(l), () => owner.preview);
  const delivery = useSyncExternalStore((l) => owner.subscribeDelivery(l), () => owner.delivery?.message ?? '');
  const waiting = useSyncExternalStore((l) => owner.subscribeWaiting(l), () => owner.waiting);
  const capture = useSyncExternalStore(
    (l) => owner.capture.subscribe(l),
    () => owner.capture.snapshot,
  );
  useEffect(() => {
    owner.settingsLoaded();
  }, [owner, root]);
  useEffect(() => {
    if (undo === null) return;
    const timer = setTimeout(() => setUndo(null), undoWindowMs);
    return () => clearTimeout(timer);
  }, [undo]);

  const busyStates = ['requesting', 'capturing', 'saving', 'queued', 'transcribing'];
  const busy = capture.state !== 'idle' || busyStates.includes(snapshot.state);
  const status = serviceStatus(root, busy, capture.state === 'recording');
  const reason = unavailableReason(root);
  const refused = (ack: SessionAck) => setNote(ack.outcome === 'rejected' ? `The dictation could not ${ack.error_code === 'busy' ? 'start yet' : 'change'} (${ack.error_code}).` : null);
  const capturing = snapshot.state === 'requesting' || snapshot.state === 'capturing';

  return (
    <main className="page dictation">
      <header className="status" data-tone={status.tone}>
        <strong data-testid="status-title">{status.title}</strong>
        <span data-testid="status-detail">{status.detail}</span>
        {status.action !== 'Open model settings' && (
          <button type="button" onClick={recheck}>
            {status.action}
          </button>
        )}
      </header>
      {reason && (
        <p className="reason" data-testid="unavailable-reason">
          {reason}
        </p>
      )}
      <section className="controls" aria-label="Dictation">
        {capturing ? (
          <button type="button" data-testid="stop" onClick={() => void owner.recorder.stop().then(refused)}>
            Stop
          </button>
        ) : (
          <button type="button" data-testid="start" onClick={() => void owner.recorder.start().then(refused)}>
            Start dictation
          </button>
        )}
        {busy && snapshot.session_id && (
          <button
            type="button"
            data-testid="cancel"
            onClick={() => {
              const id = snapshot.session_id!;
              void owner.discardWithUndo(undoWindowMs).then((ack) => {
                refused(ack);
                if (ack.outcome !== 'rejected') setUndo(id);
              });
            }}
          >
            Cancel
          </button>
        )}
        {undo && (
          <button
            type="button"
            data-testid="undo"
            onClick={() => {
              setNote(owner.keep(undo) ? 'The recording is kept in history.' : 'The recording was already deleted.');
              setUndo(null);
            }}
          >
            Undo
          </button>
        )}
      </section>
      <p className="session-state" role="status" data-testid="session-state" data-state={snapshot.state}>
        {snapshot.state}
        {snapshot.error_code && ` · ${snapshot.error_code}`}
      </p>
      {capture.error && <p data-testid="capture-error">{capture.error}</p>}
      {preview && (
        <p className="preview" data-testid="preview">
          {preview}
        </p>
      )}
      {delivery && <p data-testid="delivery">{delivery}</p>}
      {waiting > 0 && <p data-testid="waiting">{waiting === 1 ? 'One earlier dictation is still being inserted.' : `${waiting} earlier dictations are still being inserted.`}</p>}
      {note && <p data-testid="note">{note}</p>}
    </main>
  );
}

export function OwnerGate() {
  const [owner, setOwner] = useState<SessionOwner | null>(null);
  const [failed, setFailed] = useState(false);
  const tries = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pageRoot = usePageRoot();
  const { root, recheck } = pageRoot;

  const attempt = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    openOwner().then(setOwner, () => {
      setFailed(true);
      timer.current = setTimeout(attempt, retryDelayMs(tries.current));
      tries.current += 1;
    });
  }, []);
  useEffect(() => {
    attempt();
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, [attempt]);

  return (
    <PageRootContext.Provider value={pageRoot}>
      <div className="shell-body">
        <nav aria-label="Sections" className="sections">
          <span className="brand">{productName}</span>
        </nav>
        {owner ? (
          <Dictation owner={owner} root={root} recheck={recheck} />
        ) : (
          <main className="page">
            {failed ? (
              <section className="startup-card" role="alert">
                <h1>Your saved dictations could not be opened yet</h1>
                <p>
                  Velloran Dictate keeps retrying on its own. If this lasts, check free disk space and your profile's permissions.
                  Nothing has been deleted.
                </p>
                <button type="button" onClick={attempt}>
                  Retry now
                </button>
              </section>
            ) : (
              <section className="startup-card" role="status">
                <span className="spinner" aria-hidden="true" />
                Opening your dictations…
              </section>
            )}
          </main>
        )}
      </div>
    </PageRootContext.Provider>
  );
}
