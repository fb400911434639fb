// The first-run guide: welcome, speech language and microphone, the engine, the shortcut, one real
// dictation, and where everything lives. Every step changes the real settings at once.
import { useEffect, useRef, useState } from 'react';
import type { LucideIcon } from 'lucide-react';
import { Check, Cpu, Keyboard, Languages, Mic, Rocket, ShieldCheck, Sparkles, Undo2 } from 'lucide-react';
import { failureText, isDesktopHost, listenEvent, productName } from '../bridge';
import type { DesktopPreferences } from '../replies';
import { shownShortcuts, useShortcutDesktop } from '../settings/desktopSupport';
import { applyLanguagePreset, LanguagePresets } from '../service/apis';
import { type PageSettings } from '../service/client';
import { isFields, textAt } from '../decode';
import { SegmentedChoice } from '../ui/blocks';
import { ProviderLabels } from '../ui/format';
import { engineReady, hasKey, type Report } from '../settings/engine';
import { MicrophonePicker, useSetupReport } from '../settings/pieces';
import { continueGate, goTo, guideSteps, type Outcome } from './logic';
import { Engine } from './EngineStep';
import { Practice, type DictationView } from './PracticeStep';
import { afterTheStop } from '../session/messages';
import { Ready } from './ReadyStep';
import { Shortcut } from './ShortcutStep';

export type { DictationView } from './PracticeStep';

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
    [
      Cpu,
      'Your model, your choice',
      'Run speech recognition on this computer with a model you download once, or use a cloud provider with a key of your own. Swap between them whenever you like.',
    ],
    [
      Languages,
      'English, Hebrew, or both in one sentence',
      'The language you speak, the language you get back and the language of this window are three separate settings. Nothing is translated unless you ask.',
    ],
    [
      ShieldCheck,
      'Your audio survives everything',
      'Recording and transcription are separate steps. If a model fails, times out or is not configured at all, the recording is still on disk and can be retried.',
    ],
  ];
  return (
    <>
      <h1 tabIndex={-1}>Talk anywhere. {productName} types it.</h1>
      <p>
        Three quick choices and one real dictation. By the end you will have a working model, a shortcut you have used, and a transcript you produced yourself.
      </p>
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
        <Undo2 size={14} aria-hidden="true" /> Nothing here is permanent. Every choice has a home in Settings, and this guide can run again from Settings →
        General.
      </p>
    </>
  );
}

function Voice({ settings, onSettings, tray }: Pick<GuideProps, 'settings' | 'onSettings'> & { tray: boolean }) {
  const preset = LanguagePresets.find((p) => p.id === settings.transcription.input_language);
  const [error, setError] = useState<string | null>(null);
  const choose = (id: string) => {
    setError(null);
    onSettings(applyLanguagePreset(settings, id)).catch((e: unknown) => setError(failureText(e, 'The speech language was not saved.')));
  };
  return (
    <>
      <h1 tabIndex={-1}>What will you dictate in?</h1>
      <p>
        This is the language you speak, not the language of the text you get back and not the language of this window. Those are separate settings, and
        translation only ever happens when you ask for it.
      </p>
      <section className="guide-card" aria-label="Speech language">
        <h2>Speech language</h2>
        {preset && <p>{preset.description}</p>}
        <SegmentedChoice
          label="Speech language"
          value={settings.transcription.input_language}
          options={LanguagePresets.map((p) => ({ id: p.id, label: p.label }))}
          onChange={choose}
        />
        {error && <p role="alert">{error}</p>}
        <p>Change it any time in Settings → Speech engine{tray ? ', or from the tray menu' : ''}.</p>
      </section>
      <section className="guide-card" aria-label="Microphone">
        <h2>Microphone</h2>
        <p>{productName} records with this device. System default follows the current system input.</p>
        <MicrophonePicker />
      </section>
    </>
  );
}

function useHeldChord(): string | null {
  const [held, setHeld] = useState<string | null>(null);
  useEffect(() => {
    const off = listenEvent('quorin-hotkey', (p) => {
      const chord = textAt(p, 'chord');
      if (chord === undefined) return;
      const pressed = isFields(p) && p.pressed === true;
      setHeld((h) => (pressed ? chord : h === chord ? null : h));
    });
    return () =>
      void off.then(
        (f) => f(),
        () => {},
      );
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
  // Read again after a shortcut changed: the desktop binds it anew.
  const { value: desktop } = useShortcutDesktop(isDesktopHost(), `${preferences?.recording}|${preferences?.cancel}`);
  const shown = shownShortcuts({ recording: preferences?.recording ?? null, cancel: preferences?.cancel ?? null }, desktop);

  useEffect(() => {
    if (step !== 'practice') return;
    if (dictation.state === 'requesting' || dictation.state === 'capturing') released.current = null;
    else if (afterTheStop(dictation.state) && released.current === null) released.current = performance.now();
  }, [step, dictation.state]);
  useEffect(() => {
    if (outcome === 'passed' && dictation.transcript && !first)
      setFirst({ text: dictation.transcript, ms: released.current === null ? null : performance.now() - released.current });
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
          {step === 'voice' && <Voice settings={settings} onSettings={onSettings} tray={desktop?.tray !== false} />}
          {step === 'engine' && <Engine setup={setup} settings={settings} onSettings={onSettings} />}
          {step === 'chord' && <Shortcut preferences={preferences} preferencesError={preferencesError} onPreferences={onPreferences} desktop={desktop} />}
          {step === 'practice' && (
            <Practice
              language={settings.transcription.input_language}
              engine={engine}
              chord={shown.recording}
              bound={shown.bound}
              toggle={!!preferences?.toggle}
              held={held}
              dictation={dictation}
              onOutcome={setOutcome}
            />
          )}
          {step === 'ready' && (
            <Ready engine={engine} chord={shown.recording} bound={shown.bound} tray={desktop?.tray !== false} first={first} onFinish={onFinish} />
          )}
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
