// The main window's page: opens the one session owner (retrying with back-off), keeps the
// transcription settings in step with the service, and offers the dictation's controls.
import { createContext, useCallback, useEffect, useRef, useState } from 'react';
import { App } from './App';
import { OpeningCard, StartupScreen } from './header';
import { listenEvent } from '../bridge';
import { readWhileWatched } from '../page/watched';
import { holdViewsDuring } from '../page/viewPace';
import { checkService, defaultPageSettings, effectiveVocabulary, VocabularyApi, type PageSettings, type VocabularyDocument } from '../service/client';
import { openSessionOwner, type SessionOwner, type SettingsAnswer } from '../session/owner';
import { installShellRelay } from '../session/relay';
import { readSettings, saveSettings, settingsAnswer, type RootState } from '../page/status';
import { textAt } from '../decode';

export const settingsPeriodMs = 3000;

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

// When the page root was last read in full, and how to read it again.
const freshness: { readAt: number; repeating: () => boolean; refresh: (() => Promise<void>) | null } = {
  readAt: -Infinity,
  repeating: () => false,
  refresh: null,
};

let relayInstalled = false;
let openedOwner: SessionOwner | null = null;

// While the window is watched the reads repeat, as they always did. A dictation started from
// behind, after reads paused for longer than their period, waits for a new read (as a start during
// loading does); its capture does not wait.
function ownerSettings(): SettingsAnswer {
  const answer = settingsAnswer(rootRef.current);
  if (answer.loading || !freshness.refresh || freshness.repeating()) return answer;
  if (performance.now() - freshness.readAt <= settingsPeriodMs) return answer;
  void freshness.refresh().then(() => openedOwner?.settingsLoaded());
  return { ...answer, loading: true };
}

async function openOwner(): Promise<SessionOwner> {
  const owner = await openSessionOwner({ settings: ownerSettings });
  openedOwner = owner;
  if (!relayInstalled) {
    relayInstalled = true;
    owner.subscribe((m) => m.kind === 'snapshot' && holdViewsDuring(m.state));
    await installShellRelay(owner);
  }
  return owner;
}

function usePageRoot(): PageRoot {
  const [root, setRoot] = useState<RootState>(rootRef.current);
  const saveGeneration = useRef(0);
  const reading = useRef<AbortController | null>(null);
  const update = useCallback((change: (r: RootState) => Partial<RootState>) => {
    setRoot((r) => {
      const patch = change(r);
      // A read that finds what the page holds redraws nothing.
      if (Object.entries(patch).every(([key, value]) => JSON.stringify(r[key as keyof RootState]) === JSON.stringify(value))) return r;
      const next = { ...r, ...patch };
      rootRef.current = next;
      return next;
    });
  }, []);

  // New dictations use the dictionary as it was last read or saved.
  const vocabularySaved = useCallback(
    (document: VocabularyDocument) =>
      update((r) => ({
        settings: { ...r.settings, transcription: { ...r.settings.transcription, vocabulary: effectiveVocabulary(document) } },
        vocabularyOk: true,
        vocabularyRead: true,
      })),
    [update],
  );

  // The providers and the dictionary; a newer read drops the answers of the one before.
  const readService = useCallback(() => {
    reading.current?.abort();
    const abort = new AbortController();
    reading.current = abort;
    return Promise.all([
      checkService(abort.signal).then(
        (providers) => !abort.signal.aborted && update(() => ({ providers, providersRead: true, connection: 'online' })),
        () => !abort.signal.aborted && update(() => ({ providersRead: true, connection: 'offline' })),
      ),
      VocabularyApi.load().then(
        (document) => !abort.signal.aborted && vocabularySaved(document),
        () => !abort.signal.aborted && update(() => ({ vocabularyOk: false, vocabularyRead: true })),
      ),
    ]);
  }, [update, vocabularySaved]);

  // Every 3 s while the window is watched, at once when it is watched again or a synchronisation
  // changed what is saved, and before a dictation that starts after a longer pause.
  useEffect(() => {
    let live = true;
    const reads = readWhileWatched(async () => {
      await Promise.all([readService(), readSettings((change) => live && update(change), saveGeneration)]);
      freshness.readAt = performance.now();
    }, settingsPeriodMs);
    freshness.refresh = reads.now;
    freshness.repeating = reads.current;
    let off: (() => void) | null = null;
    listenEvent('quorin-sync', (payload) => {
      if (textAt(payload, 'kind') === 'applied') void reads.now();
    }).then(
      (o) => (live ? (off = o) : o()),
      () => {},
    );
    return () => {
      live = false;
      reads.stop();
      off?.();
      freshness.refresh = null;
      freshness.repeating = () => false;
      reading.current?.abort();
    };
  }, [update, readService]);

  const recheck = useCallback(() => {
    update(() => ({ connection: 'checking' }));
    void readService();
  }, [update, readService]);
  const save = useCallback((settings: PageSettings) => saveSettings(update, saveGeneration, settings), [update]);
  return { root, recheck, save, vocabularySaved };
}

export interface PageRoot {
  root: RootState;
  recheck: () => void;
  save: (settings: PageSettings) => Promise<void>;
  vocabularySaved: (document: VocabularyDocument) => void;
}

// What the views of the main window read of the page root.
export const PageRootContext = createContext<PageRoot | null>(null);

export function OwnerGate() {
  const [owner, setOwner] = useState<SessionOwner | null>(null);
  const [failed, setFailed] = useState(false);
  const tries = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pageRoot = usePageRoot();

  const attempt = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    openOwner().then(setOwner, () => {
      setFailed(true);
      timer.current = setTimeout(attempt, retryDelayMs(tries.current));
      tries.current += 1;
    });
  }, []);
  // A dictation that began while the settings were still loading waits for them.
  const loading = settingsAnswer(pageRoot.root).loading;
  useEffect(() => {
    if (owner && !loading) owner.settingsLoaded();
  }, [owner, loading]);

  useEffect(() => {
    attempt();
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, [attempt]);

  return (
    <PageRootContext.Provider value={pageRoot}>
      {owner ? (
        <App owner={owner} page={pageRoot} />
      ) : (
        <StartupScreen>
          {failed ? (
            <section className="startup-card" role="alert">
              <h1>Your saved dictations could not be opened yet</h1>
              <p>Velloran Dictate keeps retrying on its own. If this lasts, check free disk space and your profile's permissions. Nothing has been deleted.</p>
              <button type="button" className="button primary" onClick={attempt}>
                Retry now
              </button>
            </section>
          ) : (
            <OpeningCard />
          )}
        </StartupScreen>
      )}
    </PageRootContext.Provider>
  );
}
