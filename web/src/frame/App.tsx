// The main window once the session owner is open: the header with its status, the sections, the
// settings dialog and the search palette, the page-wide keys, the shell's openers, the document's
// language and direction, motion (and when loops run) and the theme sent to the shell.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { callCommand, failureText, isDesktopHost, listenEvent } from '../bridge';
import type { DesktopPreferences } from '../replies';
import { readAddress, setAddressKey, useChoiceKey, useTextKey } from '../page/address';
import { Palette } from '../settings/Palette';
import { paletteItems, type PaletteDictation } from '../settings/paletteItems';
import { resolveSection, type SectionId } from '../settings/sections';
import { shownShortcut, useShortcutDesktop } from '../settings/desktopSupport';
import { DesktopNotice } from './desktopNotice';
import { SyncRecordNotice } from './syncRecordNotice';
import { SyncNotice } from './syncNotice';
import { FirstRunGuide, type DictationView } from '../guide/FirstRunGuide';
import { productName } from '../bridge';
import { capabilityIssue } from '../service/client';
import { HomePage, type StartedAs } from '../home/HomePage';
import { isSessionBusy, useOwnerJobs, type OwnerJobs } from '../page/ownerJobs';
import type { PageRoot } from './root';
import { engineReady, serviceStatus, unavailableReason, usableNow } from '../page/status';
import type { SessionMessage } from '../session/messages';
import type { SessionOwner } from '../session/owner';
import { SavedRecordingsList } from '../session/savedRecordings';
import { overlayTheme, useThemeState, type Theme } from '../theme/themes';
import { usePortableStatus, useThemeSync } from '../settings/BackupSync';
import { ContextMenuLayer, installPageContextMenu } from '../ui/contextMenu';
import { applyMotionPreference } from '../ui/format';
import { AppHeader, OpeningCard, PlainTitleBar, StartupScreen, sections, type Section } from './header';
import { holdLoops } from './loops';
import { paced } from '../page/viewPace';
import { updatesConfigured, useUpdatesController } from '../settings/updates';
import { useLoaded, useModule } from '../ui/loaded';

// Views the user has not opened stay out of the page's first script and of what the idle page
// keeps: each is imported at its first opening.
const settingsView = () => import('../settings/SettingsDialog');
const statisticsView = () => import('../statistics/StatisticsPage');
const dictionaryView = () => import('../dictionary/DictionaryPage');

const sectionIds = sections.map((s) => s.id);
const available: ReadonlySet<Section> = new Set<Section>(sectionIds);

// The panel and the tray follow the page's theme; a refusal leaves them as they were.
const sendTheme = (t: Theme) => void callCommand('preferences_theme', { theme: overlayTheme(t) }).catch(() => {});

export const builtInVersion = '0.36.0';

export interface PreferencesModel {
  preferences: DesktopPreferences | null;
  // Why the shell's preferences could not be read; views show it instead of waiting.
  preferencesError: string | null;
  onPreferences: (p: DesktopPreferences) => Promise<void>;
}

function usePreferences(): PreferencesModel {
  const { value: preferences, error, set, reload } = useLoaded(() => callCommand('preferences_get'));
  // The shell checks and stores the whole record; the page keeps it only once stored, and after
  // a refusal reads again what the shell kept.
  const onPreferences = useCallback(
    async (next: DesktopPreferences) => {
      try {
        await callCommand('preferences_save', { preferences: next });
      } catch (e) {
        reload();
        throw e;
      }
      set(next);
    },
    [set, reload],
  );
  const preferencesError = error === null ? null : failureText(error, 'Desktop settings could not be read. Recording and saved audio are unaffected.');
  return { preferences, preferencesError, onPreferences };
}

// The shell's openers: the tray's "settings" and "open last dictation".
function useShellOpeners(openSettings: (section?: string) => void, showDictation: (id: string) => void): void {
  const openers = useRef({ openSettings, showDictation });
  openers.current = { openSettings, showDictation };
  useEffect(() => {
    const offs: Promise<() => void>[] = [
      listenEvent('quorin-open-settings', (p) => openers.current.openSettings(typeof p === 'string' && p !== '' ? p : undefined)),
      listenEvent('quorin-open-session', (p) => typeof p === 'string' && p !== '' && openers.current.showDictation(p)),
    ];
    return () =>
      offs.forEach(
        (off) =>
          void off.then(
            (f) => f(),
            () => {},
          ),
      );
  }, []);
}

// How the shell started the dictation it names: a hold ends at the release, any other start at the
// next press. The words that say how to finish follow it rather than the shortcut's setting.
function useStartedAs(): StartedAs | null {
  const [startedAs, setStartedAs] = useState<StartedAs | null>(null);
  useEffect(() => {
    const off = listenEvent('quorin-dictation-finish', (p) => {
      const v = p as { session_id?: unknown; finish?: unknown } | null;
      if (v && typeof v.session_id === 'string' && (v.finish === 'release' || v.finish === 'press'))
        setStartedAs({ sessionId: v.session_id, toggle: v.finish === 'press' });
    });
    return () =>
      void off.then(
        (f) => f(),
        () => {},
      );
  }, []);
  return startedAs;
}

// The guide opens in the shell until it was finished once; replaying resets that record. Until
// the record is read (or could not be), neither the guide nor the home view is made: the one not
// shown would be made and dropped at once, and what it read and drew kept by the page.
function useOnboarding(): { known: boolean; open: boolean; finish: () => void; replay: () => Promise<void> } {
  const { value: record, error, set: setRecord } = useLoaded(() => (isDesktopHost() ? callCommand('onboarding_get') : Promise.reject()));
  const finish = useCallback(() => {
    setRecord((r) => r && { ...r, completed_version: r.current_version });
    callCommand('onboarding_save', { completed: true }).then(setRecord, () => {});
  }, [setRecord]);
  const replay = useCallback(async () => setRecord(await callCommand('onboarding_save', { completed: false })), [setRecord]);
  return { known: record !== null || error !== null, open: !!record && record.completed_version < record.current_version, finish, replay };
}

// What the guide's practice step sees of the session: its state, text and recent levels.
function useDictationView(owner: SessionOwner, jobs: ReturnType<typeof useOwnerJobs>, problem: string | null): DictationView {
  const [levels, setLevels] = useState<number[]>([]);
  useEffect(
    () =>
      paced<[SessionMessage]>((l) => owner.subscribe(l))((m) => {
        if (m.kind === 'level') setLevels((l) => [...l.slice(-23), Math.min(1, m.rms * 4)]);
        else if (m.kind === 'snapshot' && m.state !== 'capturing') setLevels([]);
      }),
    [owner],
  );
  const { snapshot } = jobs;
  const sessionId = snapshot.session_id;
  const job = sessionId ? jobs.saved.get(sessionId)?.job : undefined;
  return {
    state: snapshot.state ?? 'idle',
    sessionId,
    transcript: job?.status.state === 'succeeded' ? job.status.result.transcript.raw_text : null,
    problem: snapshot.state === 'error' ? (jobs.errors.get(sessionId ?? '') ?? 'The dictation did not finish. Saved audio is kept.') : problem,
    levels,
    start: () => void owner.recorder.start(),
    stop: () => void owner.recorder.stop(),
  };
}

function dictationsOf(jobs: ReturnType<typeof useOwnerJobs>, recordings: SavedRecordingsList | null): PaletteDictation[] {
  const out: PaletteDictation[] = [];
  for (const row of recordings?.snapshot.recordings ?? []) {
    const job = jobs.saved.get(row.metadata.id)?.job;
    if (job?.status.state === 'succeeded')
      out.push({
        id: row.metadata.id,
        text: job.status.result.transcript.raw_text,
        language: row.metadata.input_language,
        created_at_ms: row.metadata.created_at_ms,
      });
  }
  return out;
}

// Statistics read the saved recordings and their transcription records as the history does; its
// openers lead back to the home history.
function StatisticsSection({
  StatisticsPage,
  recordings,
  jobs,
  go,
  openSettings,
}: {
  StatisticsPage: typeof import('../statistics/StatisticsPage').StatisticsPage;
  recordings: SavedRecordingsList;
  jobs: OwnerJobs;
  go: (s: Section) => void;
  openSettings: (section: string) => void;
}) {
  const capture = useSyncExternalStore(
    (l) => recordings.subscribe(l),
    () => recordings.snapshot,
  );
  const open = (key: string) => (value: string) => {
    setAddressKey(key, value);
    go('home');
  };
  return (
    <StatisticsPage
      recordings={capture.recordings}
      saved={jobs.saved}
      loading={capture.loading}
      onOpenSession={open('session')}
      onOpenHistory={open('filter')}
      onOpenSettings={openSettings}
    />
  );
}

export function App({ owner, page }: { owner: SessionOwner; page: PageRoot }) {
  const { root, recheck, save, vocabularySaved } = page;
  const jobs = useOwnerJobs(owner);
  const [recordings, setRecordings] = useState<SavedRecordingsList | null>(null);
  useEffect(() => {
    const list = new SavedRecordingsList(owner.capture, owner.recorder);
    setRecordings(list);
    return () => list.dispose();
  }, [owner]);
  const [tab, setTab] = useChoiceKey<Section>('tab', sectionIds, 'home');
  const shown: Section = available.has(tab) ? tab : 'home';
  const preferencesModel = usePreferences();
  const { preferences } = preferencesModel;
  // Read again after a shortcut changed: the desktop binds it anew.
  const { value: desktop, set: setDesktop } = useShortcutDesktop(isDesktopHost(), `${preferences?.recording}|${preferences?.cancel}`);
  const recordingShortcut = shownShortcut(preferences?.recording ?? null, desktop);
  const theme = useThemeState(sendTheme);
  useThemeSync(theme.theme, theme.select);
  const updates = useUpdatesController(isDesktopHost());
  const [settingsKey] = useTextKey('settings');
  const [initialQuery, setInitialQuery] = useState('');
  const [paletteOpen, setPaletteOpen] = useState(false);
  const section: SectionId | null = settingsKey === null ? null : resolveSection(settingsKey);
  const settingsModule = useModule(settingsView, section !== null);
  const statisticsModule = useModule(statisticsView, shown === 'statistics');
  const dictionaryModule = useModule(dictionaryView, shown === 'dictionary');
  // An unknown or aliased section in the address is rewritten to the one shown.
  useEffect(() => {
    if (settingsKey !== null && settingsKey !== section) setAddressKey('settings', section);
  }, [settingsKey, section]);
  const openSettings = useCallback((at?: string, query = '') => {
    setInitialQuery(query);
    setAddressKey('settings', resolveSection(at ?? readAddress().get('settings')));
  }, []);
  const closeSettings = useCallback(() => {
    setInitialQuery('');
    setAddressKey('settings', null);
  }, []);
  useEffect(installPageContextMenu, []);

  const onboarding = useOnboarding();
  const uiLanguage = root.settings.ui_language;
  useEffect(() => {
    document.documentElement.lang = uiLanguage || 'en';
    document.documentElement.dir = uiLanguage === 'he' ? 'rtl' : 'ltr';
  }, [uiLanguage]);
  useEffect(() => applyMotionPreference(preferences?.reduced_motion), [preferences?.reduced_motion]);
  useEffect(
    () =>
      holdLoops(
        () => isSessionBusy(owner.snapshot),
        (changed) => owner.subscribe(changed),
      ),
    [owner],
  );

  const go = useCallback(
    (s: Section) => {
      if (!available.has(s)) return;
      closeSettings();
      setTab(s);
    },
    [setTab, closeSettings],
  );
  const showDictation = useCallback(
    (id: string) => {
      closeSettings();
      setTab('home');
      setAddressKey('session', id);
    },
    [setTab, closeSettings],
  );
  useShellOpeners(openSettings, showDictation);
  const startedAs = useStartedAs();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (onboarding.open || !(event.ctrlKey || event.metaKey) || event.altKey) return;
      const index = ['1', '2', '3'].indexOf(event.key);
      if (index >= 0 && !event.shiftKey) go(sectionIds[index]);
      else if (event.key.toLowerCase() === 'k') setPaletteOpen((o) => !o);
      else if (event.key === ',') openSettings();
      else return;
      event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [go, openSettings, onboarding.open]);

  // One read of the backup and sync state serves both of its notices.
  const portable = usePortableStatus();
  const busy = jobs.sessionBusy;
  const status = serviceStatus(root, busy, jobs.snapshot.state === 'capturing');
  const issue = capabilityIssue(root.settings.transcription);
  const reason = unavailableReason(root);
  const dictation = useDictationView(owner, jobs, reason ?? issue);
  // The settings stay open (or open) to say so when the guide cannot be reopened.
  const [guideError, setGuideError] = useState<string | null>(null);
  const replayGuide = () => {
    setGuideError(null);
    onboarding.replay().then(closeSettings, () => {
      setGuideError('The setup guide could not be reopened.');
      openSettings('general');
    });
  };
  if (!onboarding.known)
    return (
      <StartupScreen>
        <OpeningCard />
      </StartupScreen>
    );
  if (onboarding.open)
    return (
      <div className="shell">
        <PlainTitleBar title={productName} />
        <main className="shell-body guide-shell">
          <FirstRunGuide settings={root.settings} onSettings={save} {...preferencesModel} dictation={dictation} onFinish={onboarding.finish} />
          <ContextMenuLayer />
        </main>
      </div>
    );
  return (
    <div className="shell">
      <AppHeader
        tab={shown}
        onTab={go}
        available={available}
        settingsOpen={section !== null}
        onSettings={() => openSettings()}
        onEngineSettings={() => openSettings('engine')}
        status={status}
        onStatusAction={recheck}
        updateReady={updates.view?.stage === 'ready' ? (updates.view.available ?? 'new') : null}
        onUpdate={() => openSettings('about')}
      />
      <main className="shell-body">
        {desktop && preferences && <DesktopNotice desktop={desktop} preferences={preferences} onChange={setDesktop} />}
        <SyncRecordNotice portable={portable} />
        <SyncNotice portable={portable} />
        {recordings && shown === 'home' && (
          <HomePage
            owner={owner}
            recordings={recordings}
            jobs={jobs}
            settings={root.settings}
            onSettings={(s) => void save(s).catch(() => {})}
            providers={root.providers}
            engineReady={engineReady(root)}
            usable={usableNow(root) && root.vocabularyOk && issue === null}
            unavailable={reason}
            capabilityIssue={issue}
            shortcut={recordingShortcut.chord}
            bound={recordingShortcut.bound}
            toggle={preferences?.toggle ?? false}
            startedAs={startedAs}
            openEngine={() => openSettings('engine')}
            openModes={() => openSettings('modes')}
          />
        )}
        {recordings && shown === 'statistics' && statisticsModule && (
          <StatisticsSection StatisticsPage={statisticsModule.StatisticsPage} recordings={recordings} jobs={jobs} go={go} openSettings={openSettings} />
        )}
        {shown === 'dictionary' && dictionaryModule && <dictionaryModule.DictionaryPage onSaved={vocabularySaved} />}
        <ContextMenuLayer />
      </main>
      {paletteOpen && (
        <Palette
          onClose={() => setPaletteOpen(false)}
          itemsFor={(query) =>
            paletteItems(query, {
              recording: jobs.snapshot.state === 'capturing',
              shortcut: recordingShortcut.chord,
              start: () => void owner.recorder.start(),
              stop: () => void owner.recorder.stop(),
              goTab: go,
              openSettings,
              replayGuide,
              checkUpdates:
                updates.enabled && updatesConfigured(updates.view, updates.error)
                  ? () => {
                      void updates.run('updates_check');
                      openSettings('about');
                    }
                  : undefined,
              dictations: dictationsOf(jobs, recordings),
              showDictation,
            })
          }
        />
      )}
      {section !== null && settingsModule && (
        <settingsModule.SettingsDialog
          section={section}
          initialQuery={initialQuery}
          onSection={(id) => setAddressKey('settings', id)}
          onClose={closeSettings}
          version={updates.view?.installed ?? builtInVersion}
          shell={isDesktopHost()}
          settings={root.settings}
          onSettings={save}
          settingsDisabled={busy}
          providers={root.providers}
          unavailable={reason}
          capabilityIssue={issue}
          theme={theme}
          {...preferencesModel}
          busy={busy}
          quit={() => void callCommand('request_quit_command').catch(() => {})}
          recordings={recordings}
          replayGuide={replayGuide}
          guideError={guideError}
          updates={updates}
        />
      )}
    </div>
  );
}
