// The main window once the session owner is open: the header with its status, the sections, the
// page-wide keys, the document's language and direction, motion (and when loops run) and the theme
// sent to the shell.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { callCommand } from '../bridge';
import type { DesktopPreferences } from '../replies';
import { capabilityIssue } from '../service/client';
import { HomePage } from '../home/HomePage';
import { setAddressKey, useChoiceKey } from '../page/address';
import { isSessionBusy, useOwnerJobs, type OwnerJobs } from '../page/ownerJobs';
import type { PageRoot } from '../page/root';
import { engineReady, serviceStatus, unavailableReason, usableNow } from '../page/status';
import type { SessionOwner } from '../session/owner';
import { SavedRecordingsList } from '../session/savedRecordings';
import { StatisticsPage } from '../statistics/StatisticsPage';
import { DictionaryPage } from '../dictionary/DictionaryPage';
import { overlayTheme, useThemeState, type Theme } from '../theme/themes';
import { ContextMenuLayer, installPageContextMenu } from '../ui/contextMenu';
import { applyMotionPreference } from '../ui/format';
import { AppHeader, sections, type Section } from './header';
import { holdLoops } from './loops';

const sectionIds = sections.map((s) => s.id);
const available: ReadonlySet<Section> = new Set<Section>(sectionIds);

// The panel and the tray follow the page's theme; a refusal leaves them as they were.
const sendTheme = (t: Theme) => void callCommand('preferences_theme', { theme: overlayTheme(t) }).catch(() => {});

function usePreferences(): DesktopPreferences | null {
  const [preferences, setPreferences] = useState<DesktopPreferences | null>(null);
  useEffect(() => {
    let live = true;
    callCommand('preferences_get').then(
      (p) => live && setPreferences(p),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return preferences;
}

// Statistics read the saved recordings and their transcription records as the history does; its
// openers lead back to the home history.
function StatisticsSection({ recordings, jobs, go }: { recordings: SavedRecordingsList; jobs: OwnerJobs; go: (s: Section) => void }) {
  const capture = useSyncExternalStore((l) => recordings.subscribe(l), () => recordings.snapshot);
  const open = (key: string) => (value: string) => {
    setAddressKey(key, value);
    go('home');
  };
  return <StatisticsPage recordings={capture.recordings} saved={jobs.saved} loading={capture.loading} onOpenSession={open('session')} onOpenHistory={open('filter')} />;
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
  const preferences = usePreferences();
  useThemeState(sendTheme);
  useEffect(installPageContextMenu, []);

  const uiLanguage = root.settings.ui_language;
  useEffect(() => {
    document.documentElement.lang = uiLanguage || 'en';
    document.documentElement.dir = uiLanguage === 'he' ? 'rtl' : 'ltr';
  }, [uiLanguage]);
  useEffect(() => applyMotionPreference(preferences?.reduced_motion), [preferences?.reduced_motion]);
  useEffect(() => holdLoops(() => isSessionBusy(owner.snapshot), (changed) => owner.subscribe(changed)), [owner]);

  const go = useCallback((s: Section) => available.has(s) && setTab(s), [setTab]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const index = ['1', '2', '3'].indexOf(event.key);
      if (index >= 0 && !event.shiftKey) {
        event.preventDefault();
        go(sectionIds[index]);
      } else if (event.key.toLowerCase() === 'k' || event.key === ',') {
        // The search palette and the settings dialog come with a later version.
        event.preventDefault();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [go]);

  const busy = jobs.sessionBusy;
  const status = serviceStatus(root, busy, jobs.snapshot.state === 'capturing');
  const issue = capabilityIssue(root.settings.transcription);
  const reason = unavailableReason(root);
  return (
    <div className="shell">
      <AppHeader tab={shown} onTab={go} available={available} settingsOpen={false} status={status} onStatusAction={recheck} />
      <main className="shell-body">
        {recordings && shown === 'home' && (
        <HomePage
          owner={owner}
          recordings={recordings}
          jobs={jobs}
          settings={root.settings}
          onSettings={(s) => void save(s)}
          providers={root.providers}
          engineReady={engineReady(root)}
          usable={usableNow(root) && root.vocabularyOk && issue === null}
          unavailable={reason}
          capabilityIssue={issue}
          shortcut={preferences?.recording ?? null}
          toggle={preferences?.toggle ?? false}
        />
        )}
        {recordings && shown === 'statistics' && <StatisticsSection recordings={recordings} jobs={jobs} go={go} />}
        {shown === 'dictionary' && <DictionaryPage onSaved={vocabularySaved} />}
        <ContextMenuLayer />
      </main>
    </div>
  );
}
