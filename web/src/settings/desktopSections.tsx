// The sections over the shell's preferences and system settings, the keys and the engine.
import { useCallback, useEffect, useState } from 'react';
import { callCommand, failureText, productName } from '../bridge';
import { PanelStateLegend } from '../home/legend';
import type { DesktopPreferences, SystemSettings } from '../replies';
import { applyLanguagePreset, LanguagePresets } from '../service/apis';
import { capabilityIssue, SetupApi } from '../service/client';
import { SegmentedChoice, SettingRow, SettingsGroup, Switch } from '../ui/blocks';
import { formatBytes, ProviderLabels } from '../ui/format';
import type { SettingsContext } from './context';
import { asReport, hasKey, keyState, recommendModel, weightsProblem, workerStatus, type Report } from './engine';
import { defaultShortcuts, KeyCaps, KeyPill, MicrophonePicker, ShortcutCaptureDialog } from './pieces';

// Saves the whole preferences record with one member changed, and reports the outcome.
function usePreferencesSave(c: SettingsContext) {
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

function Notes({ error, status }: { error: string | null; status?: string }) {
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

const reading = (c: SettingsContext) => !c.preferences && <p role="status">Reading the shell’s settings…</p>;

export function ShortcutsSection(c: SettingsContext) {
  const p = c.preferences;
  const { busy, error, status, save } = usePreferencesSave(c);
  const [editing, setEditing] = useState<'recording' | 'cancel' | null>(null);
  if (!p) return <p role="status">Reading the shell’s shortcut settings…</p>;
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
          detail={`Restore your previous clipboard after the paste. Preservation is best effort: if the clipboard cannot be restored, dictation stays available on the clipboard or in ${productName} history.`}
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

const scaleBounds = { min: 0.75, max: 2.5 };
const holdBounds = { min: 300, max: 60_000 };

export function PanelSection(c: SettingsContext) {
  const p = c.preferences;
  const { busy, error, status, save } = usePreferencesSave(c);
  if (!p) return reading(c);
  const off = p.visibility === 'off';
  return (
    <>
      <SettingsGroup title="Floating panel">
        <SettingRow
          title="When to show the panel"
          stacked
          detail="A small rounded strip with recording levels and brief status while you dictate from other applications. Kept on screen, its record control starts a dictation without a shortcut."
        >
          <SegmentedChoice
            label="When to show the floating panel"
            value={p.visibility ?? 'recording'}
            disabled={busy}
            options={[
              { id: 'recording', label: 'While dictating' },
              { id: 'always', label: 'Always on screen' },
              { id: 'off', label: 'Never' },
            ]}
            onChange={(id) => void save({ visibility: id })}
          />
        </SettingRow>
        <SettingRow title="Placement" stacked detail="Where it appears, on whichever screen your pointer is on.">
          <SegmentedChoice
            label="Panel placement"
            value={p.placement ?? 'bottom'}
            disabled={busy || off}
            options={[
              { id: 'bottom', label: 'Bottom centre' },
              { id: 'top', label: 'Top centre' },
              { id: 'remembered', label: 'Where I dragged it' },
            ]}
            onChange={(id) => void save({ placement: id })}
          />
        </SettingRow>
        <SettingRow title="Panel size" detail="Scales the whole panel, contents included.">
          <input
            type="range"
            aria-label="Panel size"
            min={scaleBounds.min}
            max={scaleBounds.max}
            step={0.05}
            disabled={off}
            defaultValue={p.scale ?? 1}
            onChange={(e) => {
              const v = Number(e.target.value);
              if (v >= scaleBounds.min && v <= scaleBounds.max) void save({ scale: v });
            }}
          />
          <span>{Math.round((p.scale ?? 1) * 100)}%</span>
        </SettingRow>
        <SettingRow title="Dismiss saved-audio reminders automatically" detail="Applies when audio is saved without transcription. Successful dictation and cancellation always hide immediately.">
          <Switch label="Dismiss saved-audio reminders automatically" on={p.auto_dismiss ?? true} disabled={busy || off} onChange={(on) => void save({ auto_dismiss: on })} />
        </SettingRow>
        <SettingRow title="Saved-audio reminder duration" detail="Between 0.3 and 60 seconds.">
          <input
            type="number"
            className="field"
            style={{ width: 110 }}
            aria-label="Saved-audio reminder in milliseconds"
            min={holdBounds.min}
            max={holdBounds.max}
            defaultValue={p.completion_hold_ms ?? 1200}
            disabled={busy || off || !(p.auto_dismiss ?? true)}
            onBlur={(e) => {
              const v = Number(e.target.value);
              if (Number.isInteger(v) && v >= holdBounds.min && v <= holdBounds.max && v !== p.completion_hold_ms) void save({ completion_hold_ms: v });
            }}
          />
          ms
        </SettingRow>
      </SettingsGroup>
      <Notes error={error} status={status} />
      <PanelStateLegend inShell={c.shell} preferencesLoaded={!!c.preferences} />
    </>
  );
}

export function GeneralSection(c: SettingsContext) {
  const { system, busy, error, change } = useSystem(c);
  const motion = usePreferencesSave(c);
  const [guideError, setGuideError] = useState<string | null>(null);
  const t = c.settings.transcription;
  const preset = LanguagePresets.find((p) => p.id === t.input_language);
  const issue = capabilityIssue(t);
  const setOutput = (value: string) => {
    const next = structuredClone(c.settings);
    next.transcription.output_language = value === 'preserve' ? { mode: 'preserve' } : { mode: 'translate', language: value };
    c.onSettings(next);
  };
  return (
    <>
      <SettingsGroup title="Language" note={issue} tone={issue ? 'alert' : undefined}>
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
            <option value="en">Translate to English</option>
            <option value="he">Translate to Hebrew</option>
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
            onChange={(id) => c.onSettings({ ...structuredClone(c.settings), ui_language: id })}
          />
        </SettingRow>
      </SettingsGroup>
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
            <button
              type="button"
              className="button small"
              onClick={() => {
                setGuideError(null);
                try {
                  c.replayGuide();
                } catch {
                  setGuideError('The setup guide could not be reopened.');
                }
              }}
            >
              Run setup guide
            </button>
          </SettingRow>
          <SettingRow title={`Quit ${productName}`} detail="Drains any recording in progress and saves it before exiting. The tray menu does the same thing.">
            <button type="button" className="button small danger" onClick={c.quit}>
              Quit {productName}
            </button>
          </SettingRow>
        </SettingsGroup>
      )}
      <Notes error={error ?? guideError ?? motion.error} status={motion.status} />
    </>
  );
}

// Runs one setup action at a time and takes the report it answers.
function useSetupAction(c: SettingsContext) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { setSetup } = c;
  const run = async (what: string, step: () => Promise<unknown>, fallback = 'That action did not complete.') => {
    setBusy(what);
    setError(null);
    try {
      const answer = await step();
      setSetup(answer && typeof answer === 'object' && 'models' in answer ? (answer as never) : await SetupApi.load());
    } catch (e) {
      setError(failureText(e, fallback));
    }
    setBusy(null);
  };
  return { busy, error, run };
}

export function KeysSection(c: SettingsContext) {
  const { busy, error, run } = useSetupAction(c);
  const report = c.setup ? asReport(c.setup) : null;
  if (!report) return <p role="status">Reading the stored keys…</p>;
  return (
    <>
      <SettingsGroup title="API keys" lead={<p className="settings-note">Keys are typed into a system dialog and stored protected for this user. They never reach this page.</p>}>
        {report.cloud.map((entry) => {
          const label = ProviderLabels[entry.provider] ?? entry.provider;
          const state = keyState(entry, busy === `check-${entry.provider}`);
          return (
            <SettingRow key={entry.provider} title={label} detail={state.text}>
              <KeyPill state={state} />
              <button type="button" className="button small" autoFocus={c.keysFocus === entry.provider} disabled={!!busy || !c.shell} onClick={() => void run('prompt', () => callCommand('credential_prompt', { provider: entry.provider }))}>
                {hasKey(entry) ? `Replace ${label} key…` : `Add ${label} key…`}
              </button>
              {entry.credential === 'protected_store' && (
                <button type="button" className="button small" disabled={!!busy} onClick={() => void run('remove', () => callCommand('credential_remove', { provider: entry.provider }))}>
                  Remove
                </button>
              )}
              {entry.models.length > 0 && (
                <button type="button" className="button small" disabled={!!busy || !hasKey(entry)} onClick={() => void run(`check-${entry.provider}`, () => SetupApi.checkCloud(entry.provider), 'That key could not be checked.')}>
                  Check {label} key
                </button>
              )}
            </SettingRow>
          );
        })}
      </SettingsGroup>
      <Notes error={error} />
    </>
  );
}

export function EngineSection(c: SettingsContext) {
  const { busy, error, run } = useSetupAction(c);
  const report: Report | null = c.setup ? asReport(c.setup) : null;
  const [side, setSide] = useState<'local' | 'cloud' | null>(null);
  if (!report) return <p role="status">Reading what this computer can run…</p>;
  const selection = report.settings.transcription.selection;
  const shownSide = side ?? (selection.provider === 'local' ? 'local' : 'cloud');
  const language = c.settings.transcription.input_language;
  const recommended = recommendModel(report.models, report.runtime, language)?.best.id;
  const name = (id: string) => report.models.find((m) => m.id === id)?.display_name ?? id;
  const select = (provider: string, model: string) =>
    run('select', async () => {
      const next = structuredClone(c.settings);
      next.transcription.selection = { provider, model };
      c.onSettings(await SetupApi.saveSettings(next));
    });
  const cloudEntry = report.cloud.find((x) => x.provider === selection.provider);
  const models = [...report.models].sort((a, b) => (a.id === recommended ? -1 : b.id === recommended ? 1 : b.bytes - a.bytes));
  return (
    <>
      {report.first_run && (
        <p className="settings-note">
          <span className="badge">First run</span> Choose how {productName} transcribes. Recording already works and keeps your audio; transcription starts once a model is ready.
        </p>
      )}
      <SettingsGroup title="Active engine">
        <SettingRow
          title={selection.provider === 'local' ? name(selection.model) : selection.model}
          detail={selection.provider === 'local' ? workerStatus(report.runtime, name) : cloudEntry ? keyState(cloudEntry, false).text : undefined}
        >
          <span className="badge">{selection.provider === 'local' ? 'Local' : `${ProviderLabels[selection.provider] ?? selection.provider} · Cloud`}</span>
          {selection.provider === 'local' && report.runtime.worker.state === 'ready' && (
            <button type="button" className="button small" disabled={!!busy} onClick={() => void run('stop', () => SetupApi.runtimeAction('stop'))}>
              Unload model
            </button>
          )}
          {selection.provider === 'local' && ['failed', 'missing_weights', 'idle'].includes(report.runtime.worker.state) && !report.first_run && (
            <button type="button" className="button small" disabled={!!busy} onClick={() => void run('retry', () => SetupApi.runtimeAction('retry'))}>
              Retry loading model
            </button>
          )}
        </SettingRow>
        <SettingRow title="I dictate in" stacked detail={LanguagePresets.find((p) => p.id === language)?.description}>
          <SegmentedChoice label="Speech language" value={language} disabled={c.settingsDisabled} options={LanguagePresets.map((p) => ({ id: p.id, label: p.label }))} onChange={(id) => c.onSettings(applyLanguagePreset(c.settings, id))} />
        </SettingRow>
      </SettingsGroup>
      <SettingsGroup title="Change engine">
        <SettingRow title="Where transcription runs">
          <SegmentedChoice
            label="Where transcription runs"
            value={shownSide}
            options={[
              { id: 'local', label: 'Local' },
              { id: 'cloud', label: 'Cloud' },
            ]}
            onChange={setSide}
          />
        </SettingRow>
        {shownSide === 'local'
          ? models.map((m) => (
              <SettingRow
                key={m.id}
                title={m.display_name}
                detail={`${formatBytes(m.bytes)} · ${(m.metadata?.precision ?? 'f16').toUpperCase()} · ${m.input_languages.join(', ')}${m.weights.state === 'failed' ? ` · ${weightsProblem(m.weights.error)}` : ''}${m.weights.state === 'downloading' ? ` · Downloading ${formatBytes(m.weights.downloaded_bytes ?? 0)} of ${formatBytes(m.weights.total_bytes ?? m.bytes)}` : ''}`}
              >
                {m.id === recommended && !m.selected && <span className="badge">Recommended</span>}
                {m.selected && <span className="badge">Selected</span>}
                {(m.weights.state === 'not_installed' || m.weights.state === 'failed') && (
                  <button type="button" className="button small" disabled={!!busy} onClick={() => void run('download', () => SetupApi.modelAction(m.id, 'download'))}>
                    Download {formatBytes(m.bytes)}
                  </button>
                )}
                {m.weights.state === 'downloading' && (
                  <button type="button" className="button small" disabled={!!busy} onClick={() => void run('cancel', () => SetupApi.modelAction(m.id, 'cancel'))}>
                    Cancel download
                  </button>
                )}
                {m.weights.state === 'installed' && !m.selected && (
                  <button type="button" className="button small primary" disabled={!!busy} onClick={() => void select('local', m.id)}>
                    Use this model
                  </button>
                )}
              </SettingRow>
            ))
          : report.cloud
              .filter((x) => x.models.length > 0)
              .map((x) => {
                const label = ProviderLabels[x.provider] ?? x.provider;
                return (
                  <SettingRow key={x.provider} title={label} detail={keyState(x, false).text}>
                    <KeyPill state={keyState(x, false)} />
                    {!hasKey(x) && (
                      <button type="button" className="button small" onClick={() => c.openKeys(x.provider)}>
                        Add {label} key…
                      </button>
                    )}
                    <button type="button" className="button small primary" disabled={!!busy || !hasKey(x) || (x.selected ?? false)} onClick={() => void select(x.provider, x.models[0])}>
                      Use {label}
                    </button>
                  </SettingRow>
                );
              })}
      </SettingsGroup>
      <Notes error={error} />
    </>
  );
}
