// The general, microphone and cleanup sections over the shell's preferences and system settings,
// and the notes every section shows.
import { useCallback, useEffect, useState } from 'react';
import { callCommand, failureText, productName } from '../bridge';
import type { DesktopPreferences, SystemSettings } from '../replies';
import { LanguagePresets } from '../service/apis';
import { capabilityIssue, findModelCapability, type PageSettings } from '../service/client';
import { SegmentedChoice, SettingRow, SettingsGroup, Switch } from '../ui/blocks';
import { ProviderLabels } from '../ui/format';
import type { SettingsContext } from './context';
import { loadCleanupChoices } from '../home/transcriptActions';
import { cleanupFromValue, cleanupMissingKey, cleanupOptions, cleanupValue, type CleanupChoice, type CleanupSetting } from './cleanup';
import { MicrophonePicker } from './pieces';
import { useLoaded } from '../ui/loaded';
import { useShortcutDesktop } from './desktopSupport';

// Saves the whole preferences record with one member changed, and reports the outcome.
export function usePreferencesSave(c: SettingsContext) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState('');
  const save = async (change: Partial<DesktopPreferences>) => {
    if (!c.preferences) return;
    setBusy(true);
    setError(null);
    setStatus('Saving…');
    try {
      await c.onPreferences({ ...c.preferences, ...change });
      setStatus('Saved');
    } catch (e) {
      setError(failureText(e, 'Settings were not saved. The previous settings are still in effect.'));
      setStatus('');
    }
    setBusy(false);
  };
  return { busy, error, status, save };
}

export function Notes({ error, status }: { error: string | null; status?: string }) {
  return (
    <>
      {error && (
        <p className="settings-note alert" role="alert">
          {error}
        </p>
      )}
      {status && <p role="status">{status}</p>}
    </>
  );
}

// Until the shell's preferences are read: what is awaited, or why they could not be read.
export const reading = (c: Pick<SettingsContext, 'preferences' | 'preferencesError'>, what = 'Reading the shell’s settings…') =>
  !c.preferences &&
  (c.preferencesError ? (
    <p className="settings-note alert" role="alert">
      {c.preferencesError}
    </p>
  ) : (
    <p role="status">{what}</p>
  ));

// The system settings, read on opening and whenever the window gains focus; one switch at a time.
function useSystem(c: SettingsContext) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { setSystem } = c;
  const read = useCallback(
    () =>
      callCommand('system_settings_get').then(
        (s) => {
          setSystem(s);
          return s;
        },
        () => {
          setError('Application settings could not be loaded.');
          return null;
        },
      ),
    [setSystem],
  );
  useEffect(() => {
    if (!c.shell) return;
    void read();
    const focus = () => void read();
    window.addEventListener('focus', focus);
    return () => window.removeEventListener('focus', focus);
  }, [c.shell, read]);
  const change = async (member: keyof SystemSettings, value: boolean) => {
    setBusy(true);
    setError(null);
    const current = (await read()) ?? c.system;
    if (current)
      await callCommand('system_settings_save', { settings: { ...current, [member]: value }, changed: member }).catch((e) =>
        setError(failureText(e, 'Application settings could not be saved.')),
      );
    await read();
    setBusy(false);
  };
  return { system: c.system, busy, error, change };
}

export function MicrophoneSection(c: SettingsContext) {
  const { system, busy, error, change } = useSystem(c);
  return (
    <>
      <SettingsGroup title="Microphone">
        <MicrophonePicker disabled={c.settingsDisabled} onChange={c.setMicrophones} />
      </SettingsGroup>
      {c.shell && (
        <SettingsGroup title="Sound">
          <SettingRow title="Dictation and notification sounds" detail="Plays a short cue when recording starts and stops.">
            <Switch label="Dictation and notification sounds" on={!!system?.sounds} disabled={!system || busy} onChange={(on) => void change('sounds', on)} />
          </SettingRow>
          <SettingRow
            title="Reduce other audio while dictating"
            detail="Lowers other applications to 20% of their current volume while recording, then restores them. Your manual volume changes are preserved."
          >
            <Switch
              label="Reduce other audio while dictating"
              on={!!system?.duck_audio}
              disabled={!system || busy}
              onChange={(on) => void change('duck_audio', on)}
            />
          </SettingRow>
        </SettingsGroup>
      )}
      <Notes error={error} />
    </>
  );
}

export function GeneralSection(c: SettingsContext) {
  const { system, busy, error, change } = useSystem(c);
  const motion = usePreferencesSave(c);
  const [saveError, setSaveError] = useState<string | null>(null);
  // Whether the tray icon is up: where it is not, nothing sends the user to its menu.
  const tray = useShortcutDesktop(c.shell, '').value?.tray !== false;
  const saveSettings = (next: PageSettings) => {
    setSaveError(null);
    return c.onSettings(next).catch((e: unknown) => setSaveError(failureText(e, 'Settings were not saved.')));
  };
  const t = c.settings.transcription;
  const preset = LanguagePresets.find((p) => p.id === t.input_language);
  const issue = capabilityIssue(t);
  const row = findModelCapability(t.selection);
  const languageNote =
    issue ?? (row && `${row.execution_location === 'cloud' ? 'Cloud inference.' : 'Inference on the self-hosted server.'} ${row.language_control}`);
  const setOutput = (value: string) => {
    const next = structuredClone(c.settings);
    next.transcription.output_language = value === 'preserve' ? { mode: 'preserve' } : { mode: 'translate', language: value };
    saveSettings(next);
  };
  return (
    <>
      <SettingsGroup title="Language" note={languageNote} tone={issue ? 'alert' : undefined}>
        <SettingRow
          title="Speech language"
          detail={`You dictate in ${preset?.label ?? t.input_language}. Chosen with the speech model, which has to understand it.`}
        >
          <button type="button" className="button small" onClick={() => c.open('engine')}>
            Change in Speech engine
          </button>
        </SettingRow>
        <SettingRow
          title="Output"
          detail="Preserve keeps the spoken language. Translation is available only when the selected adapter supports it; changing the speech language restores Preserve."
        >
          <select
            className="field"
            aria-label="Output language"
            disabled={c.settingsDisabled}
            value={t.output_language.mode === 'translate' ? (t.output_language.language ?? 'en') : 'preserve'}
            onChange={(e) => setOutput(e.target.value)}
          >
            <option value="preserve">Preserve spoken language</option>
            {[
              ['en', 'Translate to English'],
              ['he', 'Translate to Hebrew'],
            ].map(([value, label]) => {
              const offered = findModelCapability(t.selection)?.translation_targets.includes(value) ?? false;
              return (
                <option key={value} value={value} disabled={!offered}>
                  {offered ? label : `${label} (unavailable for this model)`}
                </option>
              );
            })}
          </select>
        </SettingRow>
        <SettingRow
          title="Interface language"
          detail="Sets the direction of the interface. Interface text is not translated yet, so the labels stay in English while the layout mirrors."
        >
          <SegmentedChoice
            label="Interface language"
            value={c.settings.ui_language === 'he' ? 'he' : 'en'}
            disabled={c.settingsDisabled}
            options={[
              { id: 'en', label: 'English' },
              { id: 'he', label: 'עברית' },
            ]}
            onChange={(id) => saveSettings({ ...structuredClone(c.settings), ui_language: id })}
          />
        </SettingRow>
      </SettingsGroup>
      <CleanupGroup {...c} onSettings={saveSettings} />
      <SettingsGroup title="Motion">
        <SettingRow
          title="Animations"
          detail={
            c.preferences
              ? 'Reduced stops decoration and keeps progress indicators moving in small steps, in this window and in the floating panel. It does not follow the system animation setting.'
              : 'Follows your system’s reduced-motion setting.'
          }
        >
          {c.preferences && (
            <SegmentedChoice
              label="Animations"
              value={c.preferences.reduced_motion ? 'reduced' : 'full'}
              disabled={motion.busy}
              options={[
                { id: 'full', label: 'Full' },
                { id: 'reduced', label: 'Reduced' },
              ]}
              onChange={(id) => void motion.save({ reduced_motion: id === 'reduced' })}
            />
          )}
        </SettingRow>
      </SettingsGroup>
      {c.shell && (
        <SettingsGroup title="Application">
          <SettingRow
            title={`Closing the window keeps ${productName} running`}
            detail={
              tray
                ? `Closing or minimising hides the window; the session stays alive and the global shortcut keeps working. Use Quit below, or the tray menu, to stop ${productName} completely.`
                : `Closing the window minimises it, as this desktop has no tray; the session stays alive and the global shortcut keeps working. Use Quit below to stop ${productName} completely.`
            }
          >
            <Switch label={`Closing the window keeps ${productName} running`} on disabled />
          </SettingRow>
          <SettingRow
            title={`Launch ${productName} at login`}
            detail={
              tray
                ? `Starts ${productName} hidden in the tray when you sign in.`
                : `Starts ${productName} when you sign in, its window opening behind the others.`
            }
          >
            <Switch
              label={`Launch ${productName} at login`}
              on={!!system?.launch_at_login}
              disabled={!system || busy}
              onChange={(on) => void change('launch_at_login', on)}
            />
          </SettingRow>
          <SettingRow
            title="Run the setup guide again"
            detail="Reopens the first-run walkthrough: language, model or key, the shortcut, and one live dictation. Nothing already configured is reset."
          >
            <button type="button" className="button small" onClick={c.replayGuide}>
              Run setup guide
            </button>
          </SettingRow>
          <Notes error={c.guideError} />
          <SettingRow
            title={`Quit ${productName}`}
            detail={`Drains any recording in progress and saves it before exiting.${tray ? ' The tray menu does the same thing.' : ''}`}
          >
            <button type="button" className="button small danger" onClick={c.quit}>
              Quit {productName}
            </button>
          </SettingRow>
        </SettingsGroup>
      )}
      <Notes error={saveError ?? error ?? motion.error ?? c.preferencesError} status={motion.status} />
    </>
  );
}

const noChoices: CleanupChoice[] = [];

function CleanupGroup(c: SettingsContext) {
  const loaded = useLoaded(loadCleanupChoices);
  const choices = loaded.value ?? noChoices;
  const failed = loaded.error ? 'Cleanup providers could not be loaded. Original transcripts are unaffected.' : null;
  const current = c.settings.transcription.cleanup as CleanupSetting;
  const credentials = c.setup ? Object.fromEntries(c.setup.cloud.map((x) => [x.provider, x.credential])) : null;
  const missing = cleanupMissingKey(current, choices, credentials);
  const provider = current.mode === 'enabled' && current.selection && current.selection.provider !== 'local' ? current.selection.provider : undefined;
  const label = (p: string) => ProviderLabels[p] ?? p;
  const choose = (value: string) => {
    const next = structuredClone(c.settings);
    next.transcription.cleanup = cleanupFromValue(value, choices, current);
    c.onSettings(next);
  };
  return (
    <SettingsGroup title="Transcript cleanup" note={failed} tone={failed ? 'alert' : undefined}>
      <SettingRow
        title="Cleanup pass"
        detail="Adjusts punctuation, capitalization and spacing while keeping every word and language. The raw transcript is always kept separately, and cleanup runs only when you ask for it on a transcript."
      >
        <select
          className="field"
          aria-label="Cleanup model"
          disabled={c.settingsDisabled}
          value={current.mode === 'enabled' && current.selection ? cleanupValue(current.selection) : 'off'}
          onChange={(e) => choose(e.target.value)}
        >
          {cleanupOptions(choices, current).map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </SettingRow>
      <SettingRow
        title="Provider key"
        detail={
          missing
            ? `${label(missing)} has no key yet, so cleanup cannot run. Add it in API keys.`
            : 'Cleanup uses the same provider keys as transcription and text processing.'
        }
      >
        <button type="button" className={`button small${missing ? ' primary' : ''}`} onClick={() => c.openKeys(provider)}>
          {missing ? `Add ${label(missing)} key…` : 'Manage API keys'}
        </button>
      </SettingRow>
    </SettingsGroup>
  );
}
