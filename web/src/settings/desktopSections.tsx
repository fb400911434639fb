// The sections over the shell's preferences and system settings, the keys and the engine.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ExternalLink } from 'lucide-react';
import { callCommand, failureText, productName } from '../bridge';
import type { DesktopPreferences, ModeSettings, SystemSettings } from '../replies';
import { applyLanguagePreset, LanguagePresets, ModesApi } from '../service/apis';
import { capabilityIssue, findModelCapability, SetupApi, type PageSettings } from '../service/client';
import { SegmentedChoice, SettingRow, SettingsGroup, Switch } from '../ui/blocks';
import { formatBytes, ProviderLabels } from '../ui/format';
import type { SettingsContext } from './context';
import { asReport, downloadLabel, hasKey, joinWithAnd, keyState, keyStored, keyUsers, listModels, precisionOf, recommendModel, selectionIssue, setupMoving, weightsProblem, weightsStatusText, workerChip, workerProblems, workerStatusText, backendLabel, type CloudEntry, type ModelFilters, type PrecisionFilter, type Report, type ReportModel, type SmokeTests } from './engine';
import { loadCleanupChoices } from '../home/transcriptActions';
import { cleanupFromValue, cleanupMissingKey, cleanupOptions, cleanupValue, type CleanupChoice, type CleanupSetting } from './cleanup';
import { ProviderLogo } from '../home/dock';
import { defaultShortcuts, KeyCaps, KeyPill, MicrophonePicker, ShortcutCaptureDialog, SideChoice, useKeyAutoCheck, useSetupReads } from './pieces';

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

export function ShortcutsSection(c: SettingsContext) {
  const p = c.preferences;
  const { busy, error, status, save } = usePreferencesSave(c);
  const [editing, setEditing] = useState<'recording' | 'cancel' | null>(null);
  if (!p) return reading(c, 'Reading the shell’s shortcut settings…');
  const recording = p.recording ?? defaultShortcuts.recording;
  const cancel = p.cancel ?? defaultShortcuts.cancel;
  const commit = (change: Partial<DesktopPreferences>) => {
    setEditing(null);
    void save(change);
  };
  return (
    <>
      <SettingsGroup title="Recording">
        <SettingRow title="Record and stop dictation" detail={p.toggle ? 'Press once to start, again to stop.' : 'Hold to dictate. The desktop waits for every key in the combination to be released before stopping.'}>
          <KeyCaps chord={recording} />
          <button type="button" className="button small" disabled={busy} aria-label="Change the record and stop shortcut…" onClick={() => setEditing('recording')}>
            Change…
          </button>
        </SettingRow>
        <SettingRow title="Discard dictation" detail="Throws the current dictation away: no transcript, and the audio recorded so far is deleted. Use Stop to keep it.">
          <KeyCaps chord={cancel} />
          <button type="button" className="button small" disabled={busy} aria-label="Change the discard shortcut…" onClick={() => setEditing('cancel')}>
            Change…
          </button>
        </SettingRow>
        <SettingRow
          title="How the shortcut behaves"
          stacked
          detail={p.toggle ? 'Toggle: one press starts recording, the next stops it. Nothing has to stay held down.' : 'Hold: recording lasts exactly as long as you hold the keys, like a push-to-talk button.'}
        >
          <SegmentedChoice
            label="Shortcut mode"
            value={p.toggle ? 'toggle' : 'hold'}
            disabled={busy}
            options={[
              { id: 'hold', label: 'Hold to dictate' },
              { id: 'toggle', label: 'Press to start and stop' },
            ]}
            onChange={(id) => void save({ toggle: id === 'toggle' })}
          />
        </SettingRow>
        <SettingRow
          title="Where the text goes"
          stacked
          detail={
            p.paste_into === 'start'
              ? `Into the window you started dictating in, even if you have moved on by the time you stop. ${productName} brings it back to the front to paste.`
              : 'Into the window in front of you when you stop, so you can start anywhere, go to where the text belongs and stop there. Command mode always works where you selected the text.'
          }
        >
          <SegmentedChoice
            label="Where the text goes"
            value={p.paste_into ?? 'stop'}
            disabled={busy}
            options={[
              { id: 'stop', label: 'Where I stop' },
              { id: 'start', label: 'Where I started' },
            ]}
            onChange={(id) => void save({ paste_into: id })}
          />
        </SettingRow>
        <SettingRow
          title="Preserve clipboard after dictation"
          detail={
            p.private_clipboard
              ? 'Restore your previous clipboard after an observed paste. Restoration does not prevent other apps from reading dictation while it is on the clipboard; a failed or unobserved paste leaves it available for manual paste.'
              : `Restore your previous clipboard after the paste. Preservation is best effort: if the clipboard cannot be restored, dictation stays available on the clipboard or in ${productName} history.`
          }
        >
          <Switch label="Preserve clipboard after dictation" on={!!p.preserve_clipboard} disabled={busy} onChange={(on) => void save({ preserve_clipboard: on })} />
        </SettingRow>
        <SettingRow
          title="Private clipboard delivery"
          detail={`Marks automatic dictation as private for clipboard managers that honour it. Other apps can still read it while it is on the clipboard. Explicit Copy and ${productName} history are unchanged.`}
        >
          <Switch label="Private clipboard delivery" on={!!p.private_clipboard} disabled={busy} onChange={(on) => void save({ private_clipboard: on })} />
        </SettingRow>
      </SettingsGroup>
      <p className="settings-note">
        Use Ctrl, Alt, Shift or Win with a key, or Win with another modifier (for example Win+Alt). The desktop may refuse combinations it already uses. F12 is reserved for debuggers. Record and
        cancel need different combinations.
      </p>
      <Notes error={error} status={status} />
      {editing && (
        <ShortcutCaptureDialog
          title={editing === 'recording' ? 'record and stop' : 'discard'}
          current={editing === 'recording' ? recording : cancel}
          otherChord={editing === 'recording' ? cancel : recording}
          otherLabel={editing === 'recording' ? 'discard dictation' : 'record and stop dictation'}
          onCommit={(chord) => commit({ [editing]: chord })}
          onCancel={() => setEditing(null)}
          onReset={() => commit({ [editing]: defaultShortcuts[editing] })}
        />
      )}
    </>
  );
}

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
          <SettingRow title="Reduce other audio while dictating" detail="Lowers other applications to 20% of their current volume while recording, then restores them. Your manual volume changes are preserved.">
            <Switch label="Reduce other audio while dictating" on={!!system?.duck_audio} disabled={!system || busy} onChange={(on) => void change('duck_audio', on)} />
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
  const saveSettings = (next: PageSettings) => {
    setSaveError(null);
    return c.onSettings(next).catch((e: unknown) => setSaveError(failureText(e, 'Settings were not saved.')));
  };
  const t = c.settings.transcription;
  const preset = LanguagePresets.find((p) => p.id === t.input_language);
  const issue = capabilityIssue(t);
  const row = findModelCapability(t.selection);
  const languageNote = issue ?? (row && `${row.execution_location === 'cloud' ? 'Cloud inference.' : 'Inference on the self-hosted server.'} ${row.language_control}`);
  const setOutput = (value: string) => {
    const next = structuredClone(c.settings);
    next.transcription.output_language = value === 'preserve' ? { mode: 'preserve' } : { mode: 'translate', language: value };
    saveSettings(next);
  };
  return (
    <>
      <SettingsGroup title="Language" note={languageNote} tone={issue ? 'alert' : undefined}>
        <SettingRow title="Speech language" detail={`You dictate in ${preset?.label ?? t.input_language}. Chosen with the speech model, which has to understand it.`}>
          <button type="button" className="button small" onClick={() => c.open('engine')}>
            Change in Speech engine
          </button>
        </SettingRow>
        <SettingRow title="Output" detail="Preserve keeps the spoken language. Translation is available only when the selected adapter supports it; changing the speech language restores Preserve.">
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
        <SettingRow title="Interface language" detail="Sets the direction of the interface. Interface text is not translated yet, so the labels stay in English while the layout mirrors.">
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
            detail={`Closing or minimising hides the window; the session stays alive and the global shortcut keeps working. Use Quit below, or the tray menu, to stop ${productName} completely.`}
          >
            <Switch label={`Closing the window keeps ${productName} running`} on disabled />
          </SettingRow>
          <SettingRow title={`Launch ${productName} at login`} detail={`Starts ${productName} hidden in the tray when you sign in.`}>
            <Switch label={`Launch ${productName} at login`} on={!!system?.launch_at_login} disabled={!system || busy} onChange={(on) => void change('launch_at_login', on)} />
          </SettingRow>
          <SettingRow title="Run the setup guide again" detail="Reopens the first-run walkthrough: language, model or key, the shortcut, and one live dictation. Nothing already configured is reset.">
            <button type="button" className="button small" onClick={c.replayGuide}>
              Run setup guide
            </button>
          </SettingRow>
          <Notes error={c.guideError} />
          <SettingRow title={`Quit ${productName}`} detail="Drains any recording in progress and saves it before exiting. The tray menu does the same thing.">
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

function CleanupGroup(c: SettingsContext) {
  const [choices, setChoices] = useState<CleanupChoice[]>([]);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadCleanupChoices().then(
      (read) => live && setChoices(read),
      () => live && setFailed('Cleanup providers could not be loaded. Original transcripts are unaffected.'),
    );
    return () => {
      live = false;
    };
  }, []);
  const current = c.settings.transcription.cleanup as CleanupSetting;
  const credentials = c.setup ? Object.fromEntries(asReport(c.setup).cloud.map((x) => [x.provider, x.credential])) : null;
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
      <SettingRow title="Provider key" detail={missing ? `${label(missing)} has no key yet, so cleanup cannot run. Add it in API keys.` : 'Cleanup uses the same provider keys as transcription and text processing.'}>
        <button type="button" className={`button small${missing ? ' primary' : ''}`} onClick={() => c.openKeys(provider)}>
          {missing ? `Add ${label(missing)} key…` : 'Manage API keys'}
        </button>
      </SettingRow>
    </SettingsGroup>
  );
}

// Runs one setup action at a time and takes the report it answers; `done` gives the status
// message of a finished action from the report it left.
function useSetupAction(c: SettingsContext) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState('');
  const { setSetup } = c;
  const run = async (what: string, step: () => Promise<unknown>, fallback = 'That action did not complete.', done?: (report: Report) => string) => {
    setBusy(what);
    setError(null);
    setStatus('');
    try {
      const answer = await step();
      const report = answer && typeof answer === 'object' && 'models' in answer ? (answer as never) : await SetupApi.load();
      setSetup(report);
      if (done) setStatus(done(asReport(report)));
    } catch (e) {
      setError(failureText(e, fallback));
      setStatus('');
    }
    setBusy(null);
  };
  return { busy, error, setError, status, setStatus, run };
}

export function KeysSection(c: SettingsContext) {
  const { busy, error, setError, status, setStatus, run } = useSetupAction(c);
  const report = c.setup ? asReport(c.setup) : null;
  const reads = useSetupReads(c.setSetup, () => 5000, true);
  const [modes, setModes] = useState<ModeSettings | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const focused = useRef<string | null>(null);
  useEffect(() => {
    let live = true;
    ModesApi.settings().then(
      (m) => live && setModes(m),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  // A failed automatic check is silent here: the key's own state says what is known.
  const checking = useKeyAutoCheck(report ? report.cloud : null, c.setSetup as (r: unknown) => void);
  const loaded = !!report;
  useEffect(() => {
    if (!c.keysFocus) focused.current = null;
    if (!loaded || !c.keysFocus || focused.current === c.keysFocus) return;
    focused.current = c.keysFocus;
    const row = list.current?.querySelector<HTMLElement>(`[data-provider="${CSS.escape(c.keysFocus)}"]`);
    row?.scrollIntoView({ block: 'nearest' });
    row?.querySelector<HTMLButtonElement>('.setting-control button:not(:disabled)')?.focus();
  }, [loaded, c.keysFocus]);
  const label = (p: string) => ProviderLabels[p] ?? p;
  const add = (provider: string) =>
    run(`prompt-${provider}`, async () => {
      const answer = await callCommand('credential_prompt', { provider });
      // The new key's state waits for its check, which is then the one check it gets.
      const read = await SetupApi.load();
      if (answer !== 'saved') return read;
      setStatus(`${label(provider)} key stored. Checking it with ${label(provider)}…`);
      const checked = await SetupApi.checkCloud(provider);
      setStatus(`${label(provider)} key stored.`);
      return checked;
    });
  const remove = (provider: string) =>
    run(
      `remove-${provider}`,
      () => callCommand('credential_remove', { provider }),
      undefined,
      () => `${label(provider)} key removed.`,
    ).then(() => setRemoving(null));
  const getKey = (provider: string) => {
    setError(null);
    callCommand('legal_open', { kind: `key-${provider}` }).catch((e) => setError(failureText(e, `The ${label(provider)} key page could not be opened.`)));
  };
  const t = c.settings.transcription;
  return (
    <>
      <p className="settings-note">
        Your own key for each cloud provider. One key serves transcription, text processing and cleanup. It is typed into a native dialog and kept in your system’s protected storage; it never passes
        through this window.
      </p>
      <SettingsGroup title="Providers">
        <div ref={list}>
          {!report && <p role="status">Loading provider keys…</p>}
          {report?.cloud
            .filter((entry) => entry.provider !== 'local')
            .map((entry) => {
              const p = entry.provider;
              const state = keyState(entry, busy === `check-${p}` || checking.has(p));
              const users = keyUsers(p, entry, t, modes);
              const stored = keyStored(entry);
              const idle = !!busy || !c.shell;
              return (
                <div key={p} className={`setting-row stacked${c.keysFocus === p ? ' selected' : ''}`} role="group" aria-label={`${label(p)} key`} data-provider={p}>
                  <div className="setting-text">
                    <strong>
                      <ProviderLogo id={p} />{' '}
                      {label(p)}
                    </strong>{' '}
                    <KeyPill state={state} />
                    <p>
                      {entry.models.length > 0 ? 'Speech and text models' : 'Text models'}
                      {users.length > 0 ? (
                        <>
                          {' · Used by '}
                          <b>{users.join(', ')}</b>
                        </>
                      ) : (
                        ' · Not used yet'
                      )}
                    </p>
                    <p>{state.text}</p>
                    {!stored && users.length > 0 && (
                      <p className="settings-note alert" role="alert">
                        {label(p)} is chosen for {joinWithAnd(users)} but has no key.
                      </p>
                    )}
                    {removing === p && (
                      <div role="alertdialog" aria-label={`Remove the ${label(p)} key?`}>
                        <p>
                          Remove the {label(p)} key?{users.length > 0 ? ` ${capitalised(joinWithAnd(users))} will stop working until you add one again.` : ''} Saved audio and transcripts stay.
                        </p>
                        <div className="dialog-actions">
                          <button type="button" className="button small" onClick={() => setRemoving(null)}>
                            Keep key
                          </button>
                          <button type="button" className="button small danger" disabled={!!busy} onClick={() => void remove(p)}>
                            Remove key
                          </button>
                        </div>
                      </div>
                    )}
                  </div>
                  <div className="setting-control">
                    <button type="button" className={`button small${stored ? '' : ' primary'}`} disabled={idle} onClick={() => void add(p)}>
                      {stored ? 'Replace key…' : 'Add key…'}
                    </button>
                    <button type="button" className="button small" disabled={!!busy || checking.has(p) || !stored} onClick={() => void run(`check-${p}`, () => SetupApi.checkCloud(p), 'That key could not be checked.')}>
                      Check key
                    </button>
                    {entry.credential === 'protected_store' && (
                      <button type="button" className="button small danger" disabled={idle} onClick={() => setRemoving(p)}>
                        Remove key…
                      </button>
                    )}
                    {!stored && (
                      <button type="button" className="button small" onClick={() => getKey(p)}>
                        Get a key <ExternalLink size={12} aria-hidden="true" />
                      </button>
                    )}
                  </div>
                </div>
              );
            })}
        </div>
      </SettingsGroup>
      <Notes error={error ?? reads.error} status={status} />
      <p className="settings-note">
        Choose where keys are used in{' '}
        <button type="button" className="link" onClick={() => c.open('engine')}>
          Speech engine
        </button>
        ,{' '}
        <button type="button" className="link" onClick={() => c.open('text')}>
          Text models
        </button>{' '}
        and{' '}
        <button type="button" className="link" onClick={() => c.open('general')}>
          Transcript cleanup
        </button>
        .
      </p>
    </>
  );
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function EngineSection(c: SettingsContext) {
  const { busy, error, setError, status, run } = useSetupAction(c);
  const report: Report | null = c.setup ? asReport(c.setup) : null;
  const loading = useSetupReads(c.setSetup, (r) => (setupMoving(r) ? 2000 : 10_000), false);
  const [side, setSide] = useState<'local' | 'cloud' | null>(null);
  // A language the saved model cannot serve waits here until a model is chosen with it.
  const [pending, setPending] = useState<string | null>(null);
  const selection = report?.settings.transcription.selection;
  const shownSide = side ?? (selection?.provider === 'local' ? 'local' : 'cloud');
  // The cloud side lists every provider with speech models; the local side only the saved choice.
  const listed = report ? report.cloud.filter((x) => (shownSide === 'cloud' ? x.models.length > 0 : x.provider === selection?.provider)) : null;
  const checking = useKeyAutoCheck(listed, c.setSetup as (r: unknown) => void, setError);
  if (loading.error)
    return (
      <div className="settings-note alert" role="alert">
        <strong>Transcription setup could not be loaded</strong>
        <p>{loading.error}</p>
        <p>Recording still works and keeps your audio.</p>
        <button type="button" className="button small" onClick={loading.retry}>
          Retry loading
        </button>
      </div>
    );
  if (!report || !selection)
    return (
      <SettingsGroup title="Transcription setup">
        <SettingRow title="Loading" detail={<span role="status">Loading transcription setup…</span>} />
      </SettingsGroup>
    );
  const saved = c.settings.transcription.input_language;
  const language = pending ?? saved;
  const recommended = recommendModel(report.models, report.runtime, language)?.best.id;
  const name = (id: string) => report.models.find((m) => m.id === id)?.display_name ?? id;
  const select = (provider: string, model: string) => {
    const next = applyLanguagePreset(c.settings, language);
    next.transcription.selection = { provider, model };
    const issue = selectionIssue(next.transcription, report.models);
    if (issue) {
      setError(issue);
      return Promise.resolve();
    }
    return run(
      'select',
      async () => {
        await c.onSettings(next);
        setPending(null);
      },
      undefined,
      () => `Saved. ${productName} reuses this choice on the next launch.`,
    );
  };
  const chooseLanguage = (id: string) => {
    const next = applyLanguagePreset(c.settings, id);
    setError(null);
    if (id !== saved && selectionIssue(next.transcription, report.models)) {
      setPending(id);
      return;
    }
    setPending(null);
    if (id !== saved) c.onSettings(next).catch((e: unknown) => setError(failureText(e, 'The speech language was not saved.')));
  };
  const ownIssue = selectionIssue(c.settings.transcription, report.models);
  const languageIssue = ownIssue ? `${ownIssue} Choose a compatible model or change the speech language.` : c.capabilityIssue;
  const cloudEntry = report.cloud.find((x) => x.provider === selection.provider);
  const local = selection.provider === 'local';
  const loadedModel = report.models.find((m) => m.id === selection.model);
  return (
    <>
      {report.first_run && (
        <p className="settings-note">
          <span className="badge">First run</span> Choose how {productName} transcribes. Recording already works and keeps your audio; transcription starts once a model is ready.
        </p>
      )}
      <SettingsGroup title="Active engine" note={languageIssue} tone={languageIssue ? 'alert' : undefined}>
        <SettingRow
          title={local ? name(selection.model) : selection.model}
          detail={
            <>
              {local ? workerStatusText(report.runtime, name) : cloudEntry ? keyState(cloudEntry, checking.has(cloudEntry.provider)).text : undefined}
              {local &&
                workerProblems(report.runtime).map((text) => (
                  <span key={text} className="settings-note alert" role="alert">
                    {' '}
                    {text}
                  </span>
                ))}
            </>
          }
        >
          {local ? (
            <>
              <span className="badge">Local</span>
              {loadedModel?.loaded && report.runtime.worker.backend && <span className="badge">{backendLabel(report.runtime.worker.backend)}</span>}
              <span className={`badge dot ${workerChip(report.runtime.worker.state).tone}`}>{workerChip(report.runtime.worker.state).label}</span>
            </>
          ) : (
            <>
              <span className="badge">{ProviderLabels[selection.provider] ?? selection.provider}</span>
              <span className="badge">Cloud</span>
              {cloudEntry && <KeyPill state={keyState(cloudEntry, checking.has(cloudEntry.provider))} />}
            </>
          )}
          {local && report.runtime.worker.state === 'ready' && (
            <button type="button" className="button small" disabled={!!busy} onClick={() => void run('stop', () => SetupApi.runtimeAction('stop'))}>
              Unload model
            </button>
          )}
          {local && (['failed', 'missing_weights'].includes(report.runtime.worker.state) || (report.runtime.worker.state === 'idle' && !report.first_run)) && (
            <button type="button" className="button small" disabled={!!busy} onClick={() => void run('retry', () => SetupApi.runtimeAction('retry'))}>
              Retry loading model
            </button>
          )}
        </SettingRow>
        <SettingRow
          title="I dictate in"
          stacked
          detail={
            pending
              ? `Still transcribing in ${languageLabel(saved)}. ${languageLabel(pending)} needs a model that supports it — pick one below and both are saved together.`
              : LanguagePresets.find((p) => p.id === language)?.description
          }
        >
          <SegmentedChoice label="Speech language" value={language} disabled={c.settingsDisabled} options={LanguagePresets.map((p) => ({ id: p.id, label: p.label }))} onChange={chooseLanguage} />
        </SettingRow>
      </SettingsGroup>
      <SettingsGroup title="Change engine">
        <SideChoice title="Where transcription runs" value={shownSide} onChange={setSide} />
        {shownSide === 'local' ? (
          <LocalModels report={report} language={language} saved={saved} recommended={recommended} busy={busy} run={run} select={select} />
        ) : (
          <>
            {report.cloud
              .filter((x) => x.models.length > 0)
              .map((x) => (
                <CloudRow key={x.provider} entry={x} saved={selection} language={language} checking={checking.has(x.provider)} busy={busy} select={select} openKeys={c.openKeys} />
              ))}
            <p className="settings-note">
              Audio is sent through your {productName} backend to the provider. Keys are added, checked and removed in Settings › API keys, and stay in the native protected store or the server
              environment.
            </p>
          </>
        )}
      </SettingsGroup>
      <EngineAdvanced report={report} busy={busy} run={run} />
      <Notes error={error} status={status} />
    </>
  );
}

function CloudRow({ entry, saved, language, checking, busy, select, openKeys }: {
  entry: CloudEntry;
  saved: { provider: string; model: string };
  language: string;
  checking: boolean;
  busy: string | null;
  select: (provider: string, model: string) => Promise<void>;
  openKeys: (provider?: string) => void;
}) {
  const label = ProviderLabels[entry.provider] ?? entry.provider;
  const [model, setModel] = useState(saved.provider === entry.provider && entry.models.includes(saved.model) ? saved.model : entry.models[0]);
  const state = keyState(entry, checking);
  const speaks = findModelCapability({ provider: entry.provider, model })?.input_languages.includes(language) ?? true;
  return (
    <div className={`setting-row stacked${entry.selected ? ' selected' : ''}`} role="group" aria-label={label}>
      <div className="setting-text">
        <strong>{label}</strong> {hasKey(entry) && <span className="badge">Key stored</span>} <KeyPill state={state} /> {entry.selected && <span className="badge">Selected</span>}
        <p>{state.text}</p>
        {!speaks && (
          <p>
            {label} does not support {languageLabel(language)} for {model}, so it cannot be selected while you dictate in that language.
          </p>
        )}
      </div>
      <div className="setting-control">
        <select className="field" aria-label={`${label} model`} value={model} onChange={(e) => setModel(e.target.value)}>
          {entry.models.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
        <button type="button" className={`button small${hasKey(entry) ? '' : ' primary'}`} onClick={() => openKeys(entry.provider)}>
          {hasKey(entry) ? 'Manage key' : 'Set up key'}
        </button>
        <button type="button" className="button small primary" disabled={!!busy || !hasKey(entry) || !speaks} onClick={() => void select(entry.provider, model)}>
          Use {label}
        </button>
      </div>
    </div>
  );
}

const languageLabel = (id: string) => LanguagePresets.find((p) => p.id === id)?.label ?? id;

type SetupRun = ReturnType<typeof useSetupAction>['run'];

function LocalModels({ report, language, saved, recommended, busy, run, select }: { report: Report; language: string; saved: string; recommended?: string; busy: string | null; run: SetupRun; select: (provider: string, model: string) => Promise<void> }) {
  const [filters, setFilters] = useState<ModelFilters>({ search: '', precision: 'any', languageOnly: true, language });
  const [showAvailable, setShowAvailable] = useState<boolean | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const shown = { ...filters, language };
  const list = listModels(report.models, shown, recommended, formatBytes);
  const cpuOnly = report.runtime.execution?.requested === 'cpu';
  const ram = report.runtime.hardware?.available_ram_bytes;
  const openAvailable = showAvailable ?? (shown.search.trim() !== '' || shown.precision !== 'any' || list.installed.length === 0);
  const row = (m: ReportModel) => (
    <ModelRow key={m.id} m={m} language={language} inUse={!!m.selected && language === saved} tooBig={cpuOnly && typeof ram === 'number' && m.bytes > ram} recommended={m.id === recommended} busy={busy} run={run} select={select} expanded={expanded === m.id} onExpand={() => setExpanded(expanded === m.id ? null : m.id)} />
  );
  return (
    <>
      <div className="setting-row stacked">
        <label>
          <span className="sr-only">Find a model</span>
          <input type="search" className="field" placeholder="Name, family or size" value={filters.search} onChange={(e) => setFilters({ ...filters, search: e.target.value })} />
        </label>
        <label>
          Precision{' '}
          <select className="field" value={filters.precision} onChange={(e) => setFilters({ ...filters, precision: e.target.value as PrecisionFilter })}>
            <option value="any">Any</option>
            <option value="f16">Full (F16)</option>
            <option value="q8">Compressed (Q8)</option>
            <option value="q5">Compressed (Q5)</option>
          </select>
        </label>
        <label>
          <input type="checkbox" checked={filters.languageOnly} onChange={(e) => setFilters({ ...filters, languageOnly: e.target.checked })} /> Only models that support {languageLabel(language)}
        </label>
      </div>
      {list.installed.length + list.available.length === 0 && <p role="status">No models match these filters.</p>}
      {list.installed.length > 0 && <h4 className="settings-subtitle">Installed {list.installed.length}</h4>}
      {list.installed.map(row)}
      {list.available.length > 0 && (
        <h4 className="settings-subtitle">
          <button type="button" className="link" aria-expanded={openAvailable} onClick={() => setShowAvailable(!openAvailable)}>
            Available to download {list.available.length}
          </button>
        </h4>
      )}
      {openAvailable && list.available.map(row)}
      <p className="settings-note">Downloading a model does not switch to it, and loading one is not a measure of how well it hears you. Language quality is evaluated separately from successful loading.</p>
    </>
  );
}

function ModelRow({ m, language, inUse, tooBig, recommended, busy, run, select, expanded, onExpand }: { m: ReportModel; language: string; inUse: boolean; tooBig: boolean; recommended: boolean; busy: string | null; run: SetupRun; select: (provider: string, model: string) => Promise<void>; expanded: boolean; onExpand: () => void }) {
  const [confirming, setConfirming] = useState(false);
  const state = m.weights.state;
  const working = state === 'downloading' || state === 'verifying';
  const speaks = m.input_languages.includes(language);
  const resumable = (state === 'not_installed' || state === 'failed') && (m.weights.resumable_bytes ?? 0) > 0;
  const facts = `${formatBytes(m.bytes)} · ${precisionOf(m).toUpperCase()} · ${m.input_languages.map(languageLabel).join(', ')}${m.source_name ? ` · from ${m.source_name}` : ''}${m.license ? ` · ${m.license}` : ''}`;
  const progress = state === 'downloading' && m.weights.total_bytes ? Math.min(100, Math.round((100 * (m.weights.downloaded_bytes ?? 0)) / m.weights.total_bytes)) : null;
  return (
    <div className={`setting-row stacked${m.selected ? ' selected' : ''}`} aria-label={m.display_name} role="group">
      <div className="setting-text">
        <strong>
          <button type="button" className="link" aria-expanded={expanded} onClick={onExpand}>
            {m.display_name}
          </button>
        </strong>{' '}
        {m.loaded && <span className="badge dot ok">Loaded</span>} {m.selected && <span className="badge">Selected</span>} {recommended && !m.selected && <span className="badge">Recommended</span>}
        <p>{facts}</p>
        {m.metadata?.attribution && <p>{m.metadata.attribution}</p>}
        {(working || state === 'failed' || resumable || expanded) && <p>{weightsStatusText(m)}</p>}
        {progress !== null && <progress max={100} value={progress} aria-label={`${m.display_name} download`} />}
        {state === 'failed' && (
          <p className="settings-note alert" role="alert">
            {weightsProblem(m.weights.error)}
          </p>
        )}
        {m.compatibility_issue && (
          <p className="settings-note alert" role="alert">
            {m.compatibility_issue}
          </p>
        )}
        {tooBig && <p>The weights exceed currently available RAM. CPU loading may be slow or fail; the runtime also needs working memory.</p>}
        {!speaks && <p>Does not support {languageLabel(language)}, so it cannot be selected while you dictate in that language.</p>}
      </div>
      <div className="setting-control">
        {state === 'downloading' && (
          <button type="button" className="button small" disabled={!!busy} onClick={() => void run('cancel', () => SetupApi.modelAction(m.id, 'cancel'))}>
            Cancel download
          </button>
        )}
        {state === 'verifying' && <span className="badge">Verifying…</span>}
        {(state === 'not_installed' || state === 'failed') && (
          <button type="button" className="button small" disabled={!!busy} onClick={() => void run('download', () => SetupApi.modelAction(m.id, 'download'))}>
            {downloadLabel(m)}
          </button>
        )}
        {state === 'installed' &&
          (inUse ? (
            <span className="badge">In use</span>
          ) : (
            <button type="button" className="button small primary" disabled={!!busy || !!m.compatibility_issue || !speaks} onClick={() => void select('local', m.id)}>
              Use this model
            </button>
          ))}
      </div>
      {expanded && (
        <div className="setting-text">
          {m.notes && <p>{m.notes}</p>}
          <p>
            {formatBytes(m.bytes)}
            {m.source_name ? ` from ${m.source_name}` : ''} · SHA-256 {(m.sha256 ?? '').slice(0, 12)}… {m.license ? `· ${m.license}` : ''}
          </p>
          {m.smoke_tests && <SmokeTestsTable tests={m.smoke_tests} />}
          <button type="button" className="button small" disabled={!!busy || working} onClick={() => void run('verify', () => SetupApi.modelAction(m.id, 'verify'))}>
            {state === 'installed' ? 'Verify again' : 'Verify imported file'}
          </button>
          {state !== 'installed' && (
            <button type="button" className="button small" disabled={!!busy || working} onClick={() => void run('import', () => callCommand('import_model', { model: m.id }), 'The weights file could not be imported.', (r) => importedText(r, m.id))}>
              Import weights file…
            </button>
          )}
          {(state === 'installed' || state === 'failed' || resumable) &&
            (confirming ? (
              <span role="alertdialog" aria-label="Delete model files">
                Delete {productName}’s copy of {m.display_name} and any partial download? Saved recordings, transcripts and your original import file are kept. A selected model stays selected and will need downloading again.{' '}
                <button type="button" className="button small" onClick={() => setConfirming(false)}>
                  Keep model
                </button>
                <button type="button" className="button small danger" disabled={!!busy} onClick={() => void run('delete', () => SetupApi.modelAction(m.id, 'delete')).then(() => setConfirming(false))}>
                  Confirm deletion
                </button>
              </span>
            ) : (
              <button type="button" className="button small danger" disabled={!!busy || working} onClick={() => setConfirming(true)}>
                Delete model files
              </button>
            ))}
          {state === 'not_installed' && <p>Already have the weights? Import copies your file, checks its size and SHA-256 against the catalog, refuses anything that does not match, and stores it as {m.file_name ?? m.id}.</p>}
        </div>
      )}
    </div>
  );
}

function SmokeTestsTable({ tests }: { tests: SmokeTests }) {
  return (
    <details>
      <summary>Reference sample tests</summary>
      <p>
        {tests.host} · {tests.date}
      </p>
      <p>{tests.scope}. Test your own dictation before choosing a model for accuracy.</p>
      <p>Word errors include added, missing, and replaced words.</p>
      <table>
        <thead>
          <tr>
            <th>Language</th>
            <th>Processor</th>
            <th>Time</th>
            <th>Word errors / reference words</th>
          </tr>
        </thead>
        <tbody>
          {tests.tests.map((t) => (
            <tr key={`${t.sample}-${t.language}-${t.backend}`}>
              <td>{languageLabel(t.language)}</td>
              <td>{t.backend === 'cpu' ? 'CPU' : 'GPU (Vulkan)'}</td>
              <td>{(t.elapsed_ms / 1000).toFixed(1)} s</td>
              <td>
                {t.word_errors} / {t.reference_words}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </details>
  );
}

// A cancelled file dialog also answers nothing, so the message waits for the weights to be there.
export const importedText = (r: Report, id: string) =>
  r.models.find((m) => m.id === id)?.weights.state === 'installed' ? 'Import finished. Verify the file to confirm its checksum.' : '';

function EngineAdvanced({ report, busy, run }: { report: Report; busy: string | null; run: SetupRun }) {
  const { execution, hardware, models_dir } = report.runtime;
  const gib = (b: number) => (b / 2 ** 30).toFixed(1);
  return (
    <details className="settings-group">
      <summary>Advanced</summary>
      <div className="settings-card">
        {execution && (
          <SettingRow
            title="Processor for speech recognition"
            detail={`Automatic keeps the same model if GPU startup or execution fails. CPU and GPU modes require their respective runtimes. CPU runtime: ${execution.cpu_available === false ? 'missing' : 'installed'}. GPU runtime: ${execution.gpu_available ? 'installed' : 'missing'}. A runtime file does not prove device readiness.`}
          >
            <select aria-label="Processor for speech recognition" value={execution.requested ?? 'automatic'} disabled={!!busy || !!report.runtime.external_server} onChange={(e) => void run('execution', () => SetupApi.saveExecution(e.target.value as 'automatic' | 'cpu' | 'gpu'))}>
              <option value="automatic">Automatic (GPU, then CPU)</option>
              <option value="cpu">CPU</option>
              <option value="gpu">GPU (Vulkan required)</option>
            </select>
          </SettingRow>
        )}
        <SettingRow
          title="This computer"
          detail={
            hardware?.cpu_threads
              ? `${hardware.architecture ?? ''} · ${hardware.cpu_threads} CPU threads${hardware.available_ram_bytes ? ` · ${gib(hardware.available_ram_bytes)} GiB RAM currently available` : ''}`
              : 'Hardware details are unavailable on this platform.'
          }
        />
        {models_dir && <SettingRow title="Models folder" detail={<>Where verified weights are kept on this server. {models_dir}</>} />}
      </div>
    </details>
  );
}
