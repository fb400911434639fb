// The first-run guide: welcome, speech language and microphone, the engine, the shortcut, one real
// dictation, and where everything lives. Every step changes the real settings at once.
import { useEffect, useRef, useState } from 'react';
import type { LucideIcon } from 'lucide-react';
import { Ban, BookA, Check, Cloud, Cpu, HardDriveDownload, Keyboard, Languages, Mic, Palette, PanelBottom, Power, Rocket, ShieldCheck, SlidersVertical, Sparkles, Undo2 } from 'lucide-react';
import { callCommand, failureText, listenEvent, productName } from '../bridge';
import type { DesktopPreferences, SystemSettings } from '../replies';
import { applyLanguagePreset, LanguagePresets } from '../service/apis';
import { SetupApi, type PageSettings } from '../service/client';
import { SegmentedChoice, Switch } from '../ui/blocks';
import { formatBytes, ProviderLabels } from '../ui/format';
import { downloadLabel, engineReady, hasKey, keyState, recommendModel, weightsProblem, workerStatus, type Report, type ReportModel } from '../settings/engine';
import { defaultShortcuts, KeyCaps, KeyPill, MicrophonePicker, ShortcutCaptureDialog, useKeyAutoCheck, useSetupReport } from '../settings/pieces';
import { useAccount } from '../settings/AccountSection';
import { reading } from '../settings/desktopSections';
import { useReveal } from '../ui/reveal';
import { alignWords, continueGate, firstDictationLine, goTo, guideSteps, practiceSentence, quotedText, type Outcome } from './logic';

export interface DictationView {
  state: string;
  sessionId: string | null;
  transcript: string | null;
  problem: string | null;
  levels: number[];
  start: () => void;
  stop: () => void;
}

export interface GuideProps {
  settings: PageSettings;
  // Rejects with the service's sentence when the save is refused.
  onSettings: (s: PageSettings) => Promise<void>;
  preferences: DesktopPreferences | null;
  preferencesError: string | null;
  onPreferences: (p: DesktopPreferences) => Promise<void>;
  dictation: DictationView;
  onFinish: () => void;
}

const icons: Record<string, LucideIcon> = { welcome: Sparkles, voice: Languages, engine: Cpu, chord: Keyboard, practice: Mic, ready: Rocket };

const engineLabel = (report: Report | null, settings: PageSettings) => {
  const s = report?.settings.transcription.selection ?? settings.transcription.selection;
  return `${s.model} · ${s.provider === 'local' ? 'on this PC' : 'cloud'}`;
};

function Welcome() {
  const points: [LucideIcon, string, string][] = [
    [Cpu, 'Your model, your choice', 'Run speech recognition on this computer with a model you download once, or use an OpenAI or Gemini key. Swap between them whenever you like.'],
    [Languages, 'English, Hebrew, or both in one sentence', 'The language you speak, the language you get back and the language of this window are three separate settings. Nothing is translated unless you ask.'],
    [ShieldCheck, 'Your audio survives everything', 'Recording and transcription are separate steps. If a model fails, times out or is not configured at all, the recording is still on disk and can be retried.'],
  ];
  return (
    <>
      <h1 tabIndex={-1}>Talk anywhere. {productName} types it.</h1>
      <p>Three quick choices and one real dictation. By the end you will have a working model, a shortcut you have used, and a transcript you produced yourself.</p>
      <ul className="guide-points">
        {points.map(([Icon, title, text]) => (
          <li key={title}>
            <Icon size={18} aria-hidden="true" />
            <div>
              <strong>{title}</strong>
              <p>{text}</p>
            </div>
          </li>
        ))}
      </ul>
      <p className="guide-foot">
        <Undo2 size={14} aria-hidden="true" /> Nothing here is permanent. Every choice has a home in Settings, and this guide can run again from Settings → General.
      </p>
    </>
  );
}

function Voice({ settings, onSettings }: Pick<GuideProps, 'settings' | 'onSettings'>) {
  const preset = LanguagePresets.find((p) => p.id === settings.transcription.input_language);
  const [error, setError] = useState<string | null>(null);
  const choose = (id: string) => {
    setError(null);
    onSettings(applyLanguagePreset(settings, id)).catch((e: unknown) => setError(failureText(e, 'The speech language was not saved.')));
  };
  return (
    <>
      <h1 tabIndex={-1}>What will you dictate in?</h1>
      <p>This is the language you speak, not the language of the text you get back and not the language of this window. Those are separate settings, and translation only ever happens when you ask for it.</p>
      <section className="guide-card" aria-label="Speech language">
        <h2>Speech language</h2>
        {preset && <p>{preset.description}</p>}
        <SegmentedChoice label="Speech language" value={settings.transcription.input_language} options={LanguagePresets.map((p) => ({ id: p.id, label: p.label }))} onChange={choose} />
        {error && <p role="alert">{error}</p>}
        <p>Change it any time in Settings → Speech engine, or from the tray menu.</p>
      </section>
      <section className="guide-card" aria-label="Microphone">
        <h2>Microphone</h2>
        <p>{productName} records with this device. System default follows the current system input.</p>
        <MicrophonePicker />
      </section>
    </>
  );
}

function ModelCard({ model, reason, suggested, busy, act }: { model: ReportModel; reason: string; suggested: boolean; busy: boolean; act: (step: () => Promise<unknown>, selected?: boolean) => void }) {
  const w = model.weights;
  const precision = (model.metadata?.precision ?? 'f16').toUpperCase();
  return (
    <section className="guide-card" aria-label={model.display_name}>
      <h2>
        {model.display_name} {suggested && <span className="badge">Suggested</span>} {w.state === 'installed' && <span className="badge">Installed</span>}
      </h2>
      {model.notes && <p>{model.notes}</p>}
      <p>{[formatBytes(model.bytes), precision, model.input_languages.join(', '), model.license].filter(Boolean).join(' · ') + (reason ? ` · ${reason}` : '')}</p>
      {model.source_name && <p>From {model.source_name}, checked against its published SHA-256 before it is ever loaded.</p>}
      {w.state === 'downloading' && (
        <>
          <progress max={100} value={Math.min(100, Math.round(((w.downloaded_bytes ?? 0) / Math.max(1, w.total_bytes ?? model.bytes)) * 100))} />
          <p>
            Downloading {formatBytes(w.downloaded_bytes ?? 0)} of {formatBytes(w.total_bytes ?? model.bytes)}. You can leave this screen open.
          </p>
        </>
      )}
      {w.state === 'verifying' && (
        <>
          <progress />
          <p>Checking the downloaded file against its published checksum…</p>
        </>
      )}
      {w.state === 'failed' && <p role="alert">{weightsProblem(w.error)}</p>}
      <div className="guide-actions">
        {(w.state === 'not_installed' || w.state === 'failed') && (
          <button type="button" className="button primary" disabled={busy} onClick={() => act(() => SetupApi.modelAction(model.id, 'download'))}>
            {downloadLabel(model)}
          </button>
        )}
        {w.state === 'downloading' && (
          <button type="button" className="button" disabled={busy} onClick={() => act(() => SetupApi.modelAction(model.id, 'cancel'))}>
            Cancel download
          </button>
        )}
        {w.state === 'installed' && !model.selected && (
          <button type="button" className="button primary" disabled={busy} onClick={() => act(() => Promise.resolve(), true)}>
            Use this model
          </button>
        )}
        {w.state === 'installed' && model.selected && <span className="badge">Selected</span>}
      </div>
    </section>
  );
}

function Engine({ setup, settings, onSettings }: { setup: ReturnType<typeof useSetupReport>; settings: PageSettings; onSettings: GuideProps['onSettings'] }) {
  const { report, error: loadError, reload, apply } = setup;
  const [side, setSide] = useState<'local' | 'cloud' | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pick, setPick] = useState<string | null>(null);
  const [picks, setPicks] = useState<Record<string, string>>({});
  const language = settings.transcription.input_language;
  const readyShown = useReveal<HTMLParagraphElement>(report && engineReady(report) ? report.settings.transcription.selection.model : null);
  const errorShown = useReveal<HTMLParagraphElement>(error);
  // A stored key that was never tested is tested once on its own when the providers show.
  const checking = useKeyAutoCheck(report && side === 'cloud' ? report.cloud.filter((c) => c.models.length > 0) : null, apply, setError);
  useEffect(() => setPick(null), [language]);
  useEffect(() => {
    if (report && !report.first_run && side === null) setSide(report.settings.transcription.selection.provider === 'local' ? 'local' : 'cloud');
  }, [report, side]);

  const select = async (provider: string, model: string) => {
    const next = structuredClone(settings);
    next.transcription.selection = { provider, model };
    await onSettings(next);
  };
  const act = async (step: () => Promise<unknown>, fallback = 'That action did not complete.') => {
    setBusy(true);
    setError(null);
    try {
      const answer = await step();
      if (answer && typeof answer === 'object' && 'models' in answer) apply(answer);
      else reload();
    } catch (e) {
      setError(failureText(e, fallback));
    }
    setBusy(false);
  };

  if (!report)
    return loadError ? (
      <div role="alert">
        {loadError}{' '}
        <button type="button" className="button small" onClick={reload}>
          Try again
        </button>
      </div>
    ) : (
      <p role="status">Reading what this computer can run…</p>
    );
  const hw = report.runtime.hardware;
  const hardware = hw?.cpu_threads
    ? ` This machine reports ${hw.cpu_threads} CPU threads${typeof hw.available_ram_bytes === 'number' ? ` and ${(hw.available_ram_bytes / 2 ** 30).toFixed(1)} GiB free RAM` : ''}.`
    : '';
  const recommendation = recommendModel(report.models, report.runtime, language);
  const shown = report.models.find((m) => m.id === pick) ?? recommendation?.best ?? null;
  const sizes = recommendation ? [recommendation.best, recommendation.lighter, recommendation.stronger].filter((m): m is ReportModel => !!m) : [];
  const name = (id: string) => report.models.find((m) => m.id === id)?.display_name ?? id;
  const ready = engineReady(report);
  return (
    <>
      <h1 tabIndex={-1}>Choose what does the transcribing</h1>
      <p>
        Pick one. A local model runs on this PC and needs a one-time download; a cloud provider needs a key and sends your audio through {productName}’s backend to that company. You can add the
        other one later in Settings → Speech engine.
      </p>
      <div className="guide-options">
        <button type="button" className="guide-option" aria-pressed={side === 'local'} onClick={() => setSide('local')}>
          <strong>Run on this PC</strong>
          <span>Nothing leaves the computer. One download now, then it works offline.{hardware}</span>
        </button>
        <button type="button" className="guide-option" aria-pressed={side === 'cloud'} onClick={() => setSide('cloud')}>
          <strong>Use a cloud provider</strong>
          <span>No download and no GPU needed. Audio is sent to OpenAI or Gemini, and you need an API key of your own. Keys are stored in protected storage for this user, never by this window.</span>
        </button>
      </div>
      {side === 'local' &&
        (!shown ? (
          <p>No model in this catalog supports the selected speech language on this computer. Choose another language, or open Settings → Speech engine.</p>
        ) : (
          <>
            <ModelCard
              model={shown}
              reason={pick ? 'Chosen by you.' : (recommendation?.reason ?? '')}
              suggested={shown.id === recommendation?.best.id}
              busy={busy}
              act={(step, use) => void act(use ? () => select('local', shown.id) : step)}
            />
            {sizes.length > 1 && (
              <div className="guide-actions" role="group" aria-label="Other sizes:">
                Other sizes:
                {sizes.map((m) => (
                  <button key={m.id} type="button" className="button small" aria-pressed={m.id === shown.id} onClick={() => setPick(m.id)}>
                    {m.display_name} · {(m.metadata?.precision ?? 'f16').toUpperCase()} · {formatBytes(m.bytes)}
                  </button>
                ))}
              </div>
            )}
            <p role="status">{workerStatus(report.runtime, name)}</p>
            {report.runtime.worker.state === 'failed' && (
              <button type="button" className="button small" disabled={busy} onClick={() => void act(() => SetupApi.runtimeAction('retry'))}>
                Retry loading
              </button>
            )}
            <p>The full library, imports and CPU/GPU choice live in Settings → Speech engine.</p>
          </>
        ))}
      {side === 'cloud' && (
        <section className="guide-card" aria-label="Provider key">
          <h2>Provider key</h2>
          <p>The key is typed into a system dialog and stored for your account only. It never reaches this page, and there is no route that would let this page send one.</p>
          {report.cloud
            .filter((c) => c.models.length > 0)
            .map((c) => {
              const label = ProviderLabels[c.provider] ?? c.provider;
              const model = picks[c.provider] ?? (c.selected ? report.settings.transcription.selection.model : c.models[0]);
              const state = keyState(c, busy || checking.has(c.provider));
              return (
                <div key={c.provider} className="guide-provider" role="group" aria-label={label}>
                  <strong>{label}</strong> <KeyPill state={state} />
                  <select className="field" aria-label={`${label} model`} value={model} onChange={(e) => setPicks({ ...picks, [c.provider]: e.target.value })}>
                    {c.models.map((m) => (
                      <option key={m}>{m}</option>
                    ))}
                  </select>
                  <button
                    type="button"
                    className="button small"
                    disabled={busy}
                    onClick={() =>
                      void act(async () => {
                        const answer = await callCommand('credential_prompt', { provider: c.provider });
                        if (answer === 'saved' && !ready) await select(c.provider, model);
                      })
                    }
                  >
                    {hasKey(c) ? 'Replace key…' : 'Add key…'}
                  </button>
                  <button type="button" className="button small" disabled={busy || !hasKey(c) || checking.has(c.provider)} onClick={() => void act(() => SetupApi.checkCloud(c.provider), 'That key could not be checked.')}>
                    Check key
                  </button>
                  <button type="button" className="button small primary" disabled={busy || !hasKey(c)} onClick={() => void act(() => select(c.provider, model))}>
                    Use {label}
                  </button>
                  <p>
                    {state.text}
                    {hasKey(c) && !c.verified ? ' The next step is its first real dictation.' : ''}
                  </p>
                </div>
              );
            })}
        </section>
      )}
      {ready && (
        <p ref={readyShown} role="status">
          Ready: {report.settings.transcription.selection.model}. The next screens teach the shortcut and try it for real.
        </p>
      )}
      {error && (
        <p ref={errorShown} role="alert">
          {error}
        </p>
      )}
    </>
  );
}

function Shortcut({ preferences, preferencesError, onPreferences }: Pick<GuideProps, 'preferences' | 'preferencesError' | 'onPreferences'>) {
  const [editing, setEditing] = useState<'recording' | 'cancel' | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!preferences) return reading({ preferences, preferencesError }, 'Reading the shell’s shortcut settings…');
  const save = async (change: Partial<DesktopPreferences>) => {
    setEditing(null);
    setBusy(true);
    setError(null);
    try {
      await onPreferences({ ...preferences, ...change });
    } catch (e) {
      setError(failureText(e, 'Settings were not saved. The previous settings are still in effect.'));
    }
    setBusy(false);
  };
  const recording = preferences.recording ?? defaultShortcuts.recording;
  const cancel = preferences.cancel ?? defaultShortcuts.cancel;
  return (
    <>
      <h1 tabIndex={-1}>Your dictation shortcut</h1>
      <p>
        This combination works everywhere on the desktop, not only in this window. Use it in your editor, your browser or a chat box: {productName} records, transcribes, and types the text
        straight into whatever had focus.
      </p>
      <section className="guide-card" aria-label="Record and stop">
        <h2>Record and stop</h2>
        <p>{preferences.toggle ? 'Press once to start, once more to stop.' : 'Hold it while you talk, let go when you are done. Every key must be released.'}</p>
        <KeyCaps chord={recording} />
        <button type="button" className="button small" disabled={busy} aria-label="Change the record and stop shortcut…" onClick={() => setEditing('recording')}>
          Change…
        </button>
        <SegmentedChoice
          label="Shortcut mode"
          value={preferences.toggle ? 'toggle' : 'hold'}
          disabled={busy}
          options={[
            { id: 'hold', label: 'Hold to dictate' },
            { id: 'toggle', label: 'Press to start and stop' },
          ]}
          onChange={(id) => void save({ toggle: id === 'toggle' })}
        />
      </section>
      <section className="guide-card" aria-label="Cancel">
        <h2>
          <Ban size={15} aria-hidden="true" /> Cancel
        </h2>
        <p>Stops the current dictation without transcribing it. Nothing is typed anywhere.</p>
        <KeyCaps chord={cancel} />
        <button type="button" className="button small" disabled={busy} aria-label="Change the cancel shortcut…" onClick={() => setEditing('cancel')}>
          Change…
        </button>
      </section>
      <section className="guide-card" aria-label="While you dictate">
        <h2>While you dictate</h2>
        <p>
          A small panel appears with your microphone level and the current stage, so you can see what is happening without leaving the app you are typing into. Turn it off, move it or shrink it
          in Settings → Floating panel.
        </p>
      </section>
      <p>The desktop refuses combinations it already owns, and F12 belongs to debuggers. Record and cancel must differ. Dictation modes can have their own shortcuts in Settings → Modes.</p>
      {error && <p role="alert">{error}</p>}
      {editing && (
        <ShortcutCaptureDialog
          title={editing === 'recording' ? 'record and stop' : 'cancel'}
          current={editing === 'recording' ? recording : cancel}
          otherChord={editing === 'recording' ? cancel : recording}
          otherLabel={editing === 'recording' ? 'cancel and keep audio' : 'record and stop dictation'}
          onCommit={(chord) => void save({ [editing]: chord })}
          onCancel={() => setEditing(null)}
          onReset={() => void save({ [editing]: defaultShortcuts[editing] })}
        />
      )}
    </>
  );
}

const activeStates = new Set(['requesting', 'capturing', 'saving', 'saved', 'queued', 'transcribing']);

function Practice({ language, engine, preferences, held, dictation, onOutcome }: { language: string; engine: string; preferences: DesktopPreferences | null; held: boolean; dictation: DictationView; onOutcome: (o: Outcome) => void }) {
  const [tracked, setTracked] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [n, setN] = useState(0);
  const judged = useRef('');
  const { state, sessionId } = dictation;
  useEffect(() => {
    if (sessionId && (state === 'requesting' || state === 'capturing') && sessionId !== tracked) {
      setTracked(sessionId);
      setResult(null);
      setFailure(null);
    }
  }, [sessionId, state, tracked]);
  useEffect(() => {
    if (!tracked || sessionId !== tracked || judged.current === `${tracked}:${state}`) return;
    if (state === 'success' && dictation.transcript?.trim()) {
      judged.current = `${tracked}:${state}`;
      setResult(dictation.transcript);
      onOutcome('passed');
    } else if (state === 'error') {
      judged.current = `${tracked}:${state}`;
      setFailure(dictation.problem ?? 'The dictation did not finish. Your audio is saved.');
      onOutcome('failed');
    }
  }, [tracked, sessionId, state, dictation.transcript, dictation.problem, onOutcome]);
  const mine = tracked !== null && sessionId === tracked;
  const active = mine && activeStates.has(state);
  const sentence = practiceSentence(language, n);
  const chord = preferences?.recording ?? null;
  const comparison = result ? alignWords(sentence, result) : null;
  const again = () => {
    setResult(null);
    setFailure(null);
    dictation.start();
  };
  const level = dictation.levels.at(-1) ?? 0;
  return (
    <>
      <h1 tabIndex={-1}>Now say something</h1>
      <p>
        {chord
          ? preferences?.toggle
            ? 'Press the shortcut and read the sentence out loud, then press it again.'
            : 'Hold the shortcut and read the sentence out loud, then let go.'
          : 'Start the recording below and read the sentence out loud.'}{' '}
        Your words replace it. Transcribing with {engine}.
      </p>
      <div className="guide-stage">
        {chord ? (
          <>
            <KeyCaps chord={chord} held={held} />
            <span>{held ? 'Got it — keep talking' : preferences?.toggle ? 'Press to start' : 'Hold and speak'}</span>
          </>
        ) : (
          <span>Your shortcut settings could not be read. Use the button below instead.</span>
        )}
        <span className="badge">{held || (mine && state === 'capturing') ? 'Live' : 'Ready'}</span>
      </div>
      <blockquote aria-label={result ? 'What you said' : 'Sentence to read aloud'} dir="auto">
        {result ?? sentence}
      </blockquote>
      {mine && (
        <p role="status" className="guide-phase">
          {state === 'requesting' && 'Opening the microphone…'}
          {state === 'capturing' && (
            <>
              <span className="guide-ring" style={{ transform: `scale(${1 + level})` }} aria-hidden="true" />
              Listening — your audio is already being written to disk.
              <span className="guide-wave" aria-hidden="true">
                {dictation.levels.map((l, i) => (
                  <i key={i} style={{ height: Math.max(2, Math.round(l * 22)) }} />
                ))}
              </span>
            </>
          )}
          {state === 'saving' && 'Saving the recording…'}
          {state === 'saved' && !result && `Audio saved. Handing it to ${engine}…`}
          {(state === 'queued' || state === 'transcribing') && (
            <>
              Transcribing with {engine}… <progress />
            </>
          )}
          {result && (
            <>
              <Check size={14} aria-hidden="true" /> That is what {productName} heard. It is on the clipboard too; started from another application, it types the text in for you.
            </>
          )}
        </p>
      )}
      {comparison && (
        <>
          <p className="guide-words">
            {comparison.cells.map((c, i) => (
              <span key={i} data-status={c.status}>
                {c.text}
              </span>
            ))}
          </p>
          <p>
            {comparison.matched} of {comparison.expected} words from the prompt came back, ignoring punctuation and capitalisation. One sentence read once is not a measure of a model — judge it on
            your own dictation, and change model any time in Settings → Speech engine.
          </p>
        </>
      )}
      <div className="guide-actions">
        {active ? (
          <button type="button" className="button" onClick={dictation.stop}>
            Stop now
          </button>
        ) : (
          <button type="button" className="button primary" onClick={again}>
            <Mic size={14} aria-hidden="true" /> {result || failure ? 'Try again' : 'Record without the shortcut'}
          </button>
        )}
        {!active && (result || failure) && (
          <button
            type="button"
            className="button"
            onClick={() => {
              setN((x) => x + 1);
              setResult(null);
              setFailure(null);
            }}
          >
            Different sentence
          </button>
        )}
      </div>
      {failure ? <p role="alert">{failure} Your audio was kept, so nothing was lost.</p> : !result && dictation.problem ? <p role="alert">{dictation.problem}</p> : null}
    </>
  );
}

const map: [LucideIcon, string, string, string][] = [
  [Keyboard, 'Record and cancel', 'Hold or press to dictate anywhere; cancel drops a dictation without transcribing it.', 'Settings → Shortcuts & pasting'],
  [Cpu, 'Models and keys', 'The whole local library, imports, CPU or GPU, and provider keys.', 'Settings → Speech engine'],
  [SlidersVertical, 'Dictation modes', 'Regular types what you said. Super rewrites it. Command acts on what you had selected. Each can have its own shortcut.', 'Settings → Modes'],
  [BookA, 'Dictionary', 'Names the model keeps mishearing, corrections it should always make, and short phrases that expand.', 'Dictionary'],
  [PanelBottom, 'Floating panel', 'The strip with your level and stage while you dictate. Move it, shrink it or turn it off.', 'Settings → Floating panel'],
  [Mic, 'Microphone and sounds', 'Which device records, and the start and stop sounds.', 'Settings → Microphone & sound'],
  [Palette, 'Themes', 'Repaints the whole window, including the floating panel.', 'Settings → Appearance'],
  [HardDriveDownload, 'Your recordings', 'Every dictation with its audio and every transcription attempt, searchable and retryable.', 'Home'],
  [Cloud, 'Updates', 'Check for and install signed updates.', 'Settings → About & updates'],
  [Power, 'Closing and quitting', `Closing the window keeps ${productName} running in the tray so the shortcut still works. Quit stops it properly.`, 'Tray menu, or Settings → General'],
];

// Shown only where sign-in is set up; an account is never needed to finish.
function GuideAccountCard({ onFinish }: { onFinish: () => void }) {
  const { model, busy, signIn, cancel } = useAccount();
  const s = model.snapshot;
  if (!s || s.availability !== 'ready') return null;
  const signedIn = s.state === 'signed_in';
  const text = signedIn
    ? `Signed in as ${s.display?.name || s.display?.email || 'your Google account'}. Nothing was uploaded; everything stays on this PC. Manage it in Settings → Account & sync.`
    : s.state === 'signing_in'
      ? 'Finish in the browser tab that opened. Dictation already works while you wait.'
      : `${productName} works fully without an account. Signing in with Google uploads nothing; backup and sync will be a separate choice. You can sign in later from Settings → Account & sync.`;
  return (
    <section className="guide-card" aria-label="Google account">
      <h2>
        Google account <span className="badge">Optional</span>
      </h2>
      <p>{text}</p>
      {!signedIn && (
        <div className="guide-actions">
          {s.state === 'signing_in' ? (
            <button type="button" className="button small" disabled={busy || !s.attemptId} onClick={() => s.attemptId && void cancel(s.attemptId)}>
              Cancel sign-in
            </button>
          ) : (
            <button type="button" className="button small" disabled={busy} onClick={() => void signIn()}>
              Sign in with Google
            </button>
          )}
          <button type="button" className="button small" onClick={onFinish}>
            Continue without an account
          </button>
        </div>
      )}
      {model.notice && <p role={model.notice.tone === 'alert' ? 'alert' : 'status'}>{model.notice.text}</p>}
    </section>
  );
}

function Ready({ engine, chord, first, onFinish }: { engine: string; chord: string | null; first: { text: string; ms: number | null } | null; onFinish: () => void }) {
  const [system, setSystem] = useState<SystemSettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const read = () =>
      void callCommand('system_settings_get').then(setSystem, () => setError('Application settings could not be read.'));
    read();
    window.addEventListener('focus', read);
    return () => window.removeEventListener('focus', read);
  }, []);
  const toggle = async (on: boolean) => {
    if (!system) return;
    setSaving(true);
    setError(null);
    await callCommand('system_settings_save', { settings: { ...system, launch_at_login: on }, changed: 'launch_at_login' }).catch((e) =>
      setError(typeof e === 'string' ? e : 'That setting could not be saved.'),
    );
    await callCommand('system_settings_get').then(setSystem, () => {});
    setSaving(false);
  };
  return (
    <>
      <h1 tabIndex={-1}>You are set up</h1>
      <p>
        {chord ? <KeyCaps chord={chord} /> : 'Your shortcut'} dictates into any application, using {engine}. Here is where everything else lives.
      </p>
      {first && (
        <section className="guide-card" aria-label="Your first dictation">
          <Check size={16} aria-hidden="true" /> <q>{quotedText(first.text).slice(1, -1)}</q>
          <p>{firstDictationLine(first.ms)} It is kept on Home with its audio.</p>
        </section>
      )}
      <section className="guide-card" aria-label={`Start ${productName} when I sign in`}>
        <h2>
          Start {productName} when I sign in <span className="badge">Recommended</span>
        </h2>
        <p>
          {productName} starts hidden in the tray, so the shortcut works the moment you log in without you having to think about it. This adds a per-user autostart entry you can remove here or
          from your desktop’s own list of startup applications.
        </p>
        <Switch label={`Start ${productName} when I sign in`} on={system?.launch_at_login ?? false} disabled={!system || saving} onChange={(on) => void toggle(on)} />
      </section>
      <GuideAccountCard onFinish={onFinish} />
      <section className="guide-card" aria-label="Where everything is">
        <h2>Where everything is</h2>
        <p>All of it is optional. {productName} works with what you have already set.</p>
        <ul className="guide-map">
          {map.map(([Icon, title, detail, where]) => (
            <li key={title}>
              <Icon size={16} aria-hidden="true" />
              <div>
                <strong>{title}</strong>
                <p>{detail}</p>
                <small>{where}</small>
              </div>
            </li>
          ))}
        </ul>
      </section>
      <p className="guide-foot">
        <Undo2 size={14} aria-hidden="true" /> This guide can be reopened any time from Settings → General.
      </p>
      {error && <p role="alert">{error}</p>}
    </>
  );
}

function useHeldChord(): string | null {
  const [held, setHeld] = useState<string | null>(null);
  useEffect(() => {
    const off = listenEvent('quorin-hotkey', (p) => {
      const e = p as { chord?: string; pressed?: boolean };
      if (typeof e?.chord !== 'string') return;
      setHeld((h) => (e.pressed ? e.chord! : h === e.chord ? null : h));
    });
    return () => void off.then((f) => f(), () => {});
  }, []);
  return held;
}

export function FirstRunGuide({ settings, onSettings, preferences, preferencesError, onPreferences, dictation, onFinish }: GuideProps) {
  const [at, setAt] = useState({ index: 0, furthest: 0 });
  const [outcome, setOutcome] = useState<Outcome>('pending');
  const [first, setFirst] = useState<{ text: string; ms: number | null } | null>(null);
  const released = useRef<number | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const setup = useSetupReport();
  const held = useHeldChord() === 'recording';
  const step = guideSteps[at.index].id;
  const engine = engineLabel(setup.report, settings);

  useEffect(() => {
    if (step !== 'practice') return;
    if (dictation.state === 'requesting' || dictation.state === 'capturing') released.current = null;
    else if (['saving', 'saved', 'queued', 'transcribing'].includes(dictation.state) && released.current === null) released.current = performance.now();
  }, [step, dictation.state]);
  useEffect(() => {
    if (outcome === 'passed' && dictation.transcript && !first) setFirst({ text: dictation.transcript, ms: released.current === null ? null : performance.now() - released.current });
  }, [outcome, dictation.transcript, first]);
  useEffect(() => {
    body.current?.scrollTo?.(0, 0);
    body.current?.querySelector<HTMLElement>('h2')?.focus({ preventScroll: true });
  }, [step]);

  const keyed = setup.report?.cloud.find((c) => c.models.length > 0 && hasKey(c))?.provider;
  const gate = continueGate(step, engineReady(setup.report), outcome, keyed ? (ProviderLabels[keyed] ?? keyed) : null);
  const next = () => (step === 'ready' ? onFinish() : setAt((a) => goTo(a.index + 1, a.furthest)));
  return (
    <div className="guide" data-motion={preferences?.reduced_motion ? 'reduced' : undefined}>
      <nav className="guide-steps" aria-label="Setup progress">
        <ol>
          {guideSteps.map((s, i) => {
            const Icon = icons[s.id];
            const status = i === at.index ? 'current' : i < at.index ? 'done' : 'todo';
            const content = (
              <>
                <span className="guide-step-number">{i < at.index ? <Check size={12} aria-label="done" /> : i + 1}</span>
                <Icon size={14} aria-hidden="true" /> {s.label}
              </>
            );
            return (
              <li key={s.id} data-status={status} aria-current={status === 'current' ? 'step' : undefined}>
                {i <= at.furthest ? (
                  <button type="button" onClick={() => setAt((a) => goTo(i, a.furthest))}>
                    {content}
                  </button>
                ) : (
                  <span>{content}</span>
                )}
              </li>
            );
          })}
        </ol>
      </nav>
      <div className="guide-main">
        <div ref={body} className="guide-body" data-step={step}>
          {step === 'welcome' && <Welcome />}
          {step === 'voice' && <Voice settings={settings} onSettings={onSettings} />}
          {step === 'engine' && <Engine setup={setup} settings={settings} onSettings={onSettings} />}
          {step === 'chord' && <Shortcut preferences={preferences} preferencesError={preferencesError} onPreferences={onPreferences} />}
          {step === 'practice' && (
            <Practice language={settings.transcription.input_language} engine={engine} preferences={preferences} held={held} dictation={dictation} onOutcome={setOutcome} />
          )}
          {step === 'ready' && <Ready engine={engine} chord={preferences?.recording ?? null} first={first} onFinish={onFinish} />}
        </div>
        <div className="guide-bar">
          {at.index > 0 && (
            <button type="button" className="button" onClick={() => setAt((a) => goTo(a.index - 1, a.furthest))}>
              Back
            </button>
          )}
          <span className="guide-space" />
          {gate.hint && <span className="guide-hint">{gate.hint}</span>}
          <button type="button" className="button primary" disabled={gate.disabled} onClick={next}>
            {step === 'welcome' ? `Set up ${productName}` : step === 'ready' ? `Start using ${productName}` : 'Continue'}
          </button>
          {gate.anyway && (
            <button type="button" className="button" onClick={next}>
              Continue anyway
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
