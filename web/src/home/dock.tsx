// The dictation surface: the dock at the bottom of Home, the start card of an empty history and
// the live stage while a dictation runs. No session logic here: the Home page passes the flow.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Check, Info, Keyboard, Mic, Square, Trash2 } from 'lucide-react';
import { type PageSettings, type ProviderDescription } from '../service/client';
import { formatClock } from '../ui/format';
import { textDirection } from '../page/labels';
import type { ModeKind, ModeProfile, ModeSettings } from '../replies';
import { ModePicker, SpeechModelPicker } from './pickers';
import { Chord, LivenessDots, textModelLabel } from './marks';

export type FlowName = 'idle' | 'opening' | 'recording' | 'transcribing' | 'processing' | 'done' | 'failed';
export type { ModeKind, ModeProfile, ModeSettings } from '../replies';

// `bound`: the desktop runs the dictation command on a shortcut the user gave it in its own
// settings, and the program's keys do nothing there.
export function DockHint({ shortcut, toggle, bound }: { shortcut: string | null; toggle: boolean; bound?: boolean }) {
  if (bound)
    return (
      <span className="dock-hint">
        {toggle ? 'Press' : 'Hold'} your desktop’s shortcut for dictation in any app <em>{toggle ? '· speak · press again' : '· speak · let go'}</em>
      </span>
    );
  if (!shortcut) return <span className="dock-hint">Press the button and speak · press again when you are done</span>;
  return (
    <span className="dock-hint">
      {toggle ? 'Press ' : 'Hold '}
      <Chord chord={shortcut} />
      {' in any app '}
      <em>{toggle ? '· speak · press again' : '· speak · let go'}</em>
    </span>
  );
}

export function FlowSteps({
  flow,
  kind,
  textModel,
  deliver,
  long,
}: {
  flow: FlowName;
  kind: ModeKind | undefined;
  textModel: string | null;
  deliver: boolean;
  long?: boolean;
}) {
  const steps: string[] = [long ? 'Transcribing' : 'Transcribe'];
  if (kind === 'super') steps.push(long ? (textModel ? `Polishing with ${textModel}` : 'Polishing') : 'Polish');
  else if (kind === 'command') steps.push(long ? (textModel ? `Running your command with ${textModel}` : 'Running your command') : 'Command');
  if (deliver) steps.push(long ? 'Pasting' : 'Paste');
  const current = flow === 'transcribing' ? 0 : Math.min(1, steps.length - 1);
  return (
    <ol className="flow-steps" aria-label="Progress">
      {steps.map((s, i) => {
        const state = i < current ? 'done' : i === current ? 'now' : 'next';
        return (
          <li key={i} className={`flow-step ${state}`} aria-current={state === 'now' ? 'step' : undefined}>
            {i > 0 && <span className="flow-line" aria-hidden="true" />}
            {state === 'done' && <Check size={12} aria-hidden="true" />}
            {state === 'now' && <LivenessDots />}
            <span>{s}</span>
          </li>
        );
      })}
    </ol>
  );
}

export interface DockProps {
  flow: FlowName;
  levels: number[];
  modes: ModeSettings | null;
  settings: PageSettings;
  canStart: boolean;
  startBlocked: string | null;
  onStart: () => void;
  onStop: () => void;
  onDiscard?: () => void;
  shortcut: string | null;
  toggle: boolean;
  bound?: boolean;
  modeReady: (p: ModeProfile) => boolean;
  engineReady: boolean;
  providers: ProviderDescription[];
  onMode: (id: string) => void;
  onSettings?: (s: PageSettings) => void;
  onOpenModes?: () => void;
  onOpenModels?: () => void;
  outcome: ReactNode;
  elapsedMs: number;
  sessionState?: string;
}

export function DictationDock(p: DockProps) {
  const [menu, setMenu] = useState<'mode' | 'model' | null>(null);
  const live = p.flow === 'opening' || p.flow === 'recording';
  const working = p.flow === 'transcribing' || p.flow === 'processing';
  const active = p.modes?.profiles.find((m) => m.id === p.modes?.active);
  const level = p.levels[p.levels.length - 1] ?? 0;
  const state = live ? (p.flow === 'recording' ? 'recording' : 'opening') : working ? 'working' : p.flow;
  const close = () => setMenu(null);
  const toggleMenu = (which: 'mode' | 'model') => setMenu((m) => (m === which ? null : which));
  return (
    <section className="dock" aria-label="Dictation" data-state={state} data-session={p.sessionState}>
      {live ? (
        <button type="button" className="record-button live" data-testid="stop" aria-label="Stop" title="Stop and transcribe" onClick={p.onStop}>
          {p.flow === 'recording' && <span className="record-ring" aria-hidden="true" style={{ transform: `scale(${1 + 0.18 * level})` }} />}
          <Square size={16} fill="currentColor" aria-hidden="true" />
        </button>
      ) : (
        <button
          type="button"
          className="record-button"
          data-testid="start"
          aria-label="Record"
          disabled={!p.canStart}
          title={!p.canStart && p.startBlocked ? p.startBlocked : working ? 'Start the next dictation — this one keeps finishing' : 'Start dictation'}
          onClick={p.onStart}
        >
          <Mic size={20} aria-hidden="true" />
        </button>
      )}
      <div className="dock-middle" aria-live="polite">
        {p.flow === 'idle' && <DockHint shortcut={p.shortcut} toggle={p.toggle} bound={p.bound} />}
        {p.flow === 'opening' && (
          <span className="dock-opening">
            <LivenessDots /> Opening the microphone…
          </span>
        )}
        {p.flow === 'recording' && (
          <span className="dock-recording">
            <time aria-label="Recording duration">{formatClock(p.elapsedMs)}</time>
            <span className="dock-wave" aria-hidden="true">
              {p.levels.map((v, i) => (
                <i key={i} style={{ height: `${Math.max(10, Math.round(v * 100))}%` }} />
              ))}
            </span>
          </span>
        )}
        {working && <FlowSteps flow={p.flow} kind={active?.kind} textModel={active ? textModelLabel(active) : null} deliver />}
        {(p.flow === 'done' || p.flow === 'failed') && p.outcome}
      </div>
      <div className="dock-end">
        {live && p.onDiscard ? (
          <button type="button" className="button ghost" data-testid="cancel" title="Stop and delete this recording" onClick={p.onDiscard}>
            <Trash2 size={14} aria-hidden="true" /> Discard
          </button>
        ) : (
          <>
            <ModePicker
              open={menu === 'mode'}
              onToggle={() => toggleMenu('mode')}
              onClose={close}
              label={active?.name ?? 'Mode'}
              kind={active?.kind}
              modes={p.modes}
              ready={p.modeReady}
              onPick={(id) => {
                close();
                p.onMode(id);
              }}
              onEdit={p.onOpenModes}
            />
            <SpeechModelPicker
              open={menu === 'model'}
              onToggle={() => toggleMenu('model')}
              onClose={close}
              settings={p.settings}
              ready={p.engineReady}
              providers={p.providers}
              onSettings={
                p.onSettings &&
                ((s) => {
                  close();
                  p.onSettings!(s);
                })
              }
              onOpen={p.onOpenModels}
            />
          </>
        )}
      </div>
    </section>
  );
}

const startBars = [30, 55, 80, 110, 70, 95, 120, 85, 60, 100, 72, 48, 30];

export function StartCard({
  shortcut,
  toggle,
  bound,
  canStart,
  startBlocked,
  onStart,
  onShortcut,
  setup,
}: {
  shortcut: string | null;
  toggle: boolean;
  bound?: boolean;
  canStart: boolean;
  startBlocked: string | null;
  onStart: () => void;
  onShortcut?: () => void;
  setup: string;
}) {
  return (
    <section className="start-card" aria-labelledby="start-title">
      <div className="start-bars" aria-hidden="true">
        {startBars.map((h, i) => (
          <i key={i} style={{ height: h, animationDelay: `${(i * 0.12).toFixed(2)}s` }} />
        ))}
      </div>
      <h1 id="start-title">Speak anywhere. It’s typed.</h1>
      <p>
        {bound ? (
          `In any app, ${toggle ? 'press' : 'hold'} the shortcut you gave dictation in your desktop’s keyboard settings, say what you want to write, and ${toggle ? 'press it again' : 'let go'}. Settings → Shortcuts & pasting shows the commands to give it.`
        ) : shortcut ? (
          <>
            {toggle ? 'Press ' : 'Hold '}
            <Chord chord={shortcut} />
            {toggle ? ' in any app, say what you want to write, and press it again.' : ' in any app, say what you want to write, and let go.'}
          </>
        ) : (
          'Press the button, say what you want to write, and press it again.'
        )}{' '}
        Your words land where your cursor is — and every dictation is kept here.
      </p>
      <div className="start-actions">
        <button
          type="button"
          className="button primary"
          data-testid="start"
          disabled={!canStart}
          title={!canStart && startBlocked ? startBlocked : undefined}
          onClick={onStart}
        >
          <Mic size={16} aria-hidden="true" /> Try a dictation here
        </button>
        {onShortcut && (
          <button type="button" className="button" onClick={onShortcut}>
            <Keyboard size={16} aria-hidden="true" /> Change the shortcut
          </button>
        )}
      </div>
      <span className="badge setup-line">{setup}</span>
    </section>
  );
}

// The live draft: the last nine words read as new, the ones before as older.
export function splitDraft(text: string): { older: string; fresh: string } {
  const pieces = text
    .trim()
    .split(/(\s+)/)
    .filter((p) => p !== '');
  let words = 0;
  let cut = pieces.length;
  for (let i = pieces.length - 1; i >= 0; i -= 1) {
    if (/\S/.test(pieces[i])) words += 1;
    if (words === 9) {
      cut = i;
      break;
    }
    if (i === 0) cut = 0;
  }
  return { older: pieces.slice(0, cut).join(''), fresh: pieces.slice(cut).join('') };
}

export const LiveStage = memo(function LiveStage(p: {
  flow: FlowName;
  text: string;
  levels: number[];
  elapsedMs: number;
  shortcut: string | null;
  toggle: boolean;
  bound?: boolean;
  livePreview: boolean;
  model: string;
  kind: ModeKind | undefined;
  textModel: string | null;
  deliver: boolean;
}) {
  const view = useRef<HTMLDivElement>(null);
  const working = p.flow === 'transcribing' || p.flow === 'processing';
  useLayoutEffect(() => {
    const v = view.current;
    if (v) v.scrollTop = v.scrollHeight;
  }, [p.text]);
  useEffect(() => {
    const v = view.current;
    if (!v || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => (v.scrollTop = v.scrollHeight));
    watch.observe(v);
    return () => watch.disconnect();
  }, []);
  const { older, fresh } = splitDraft(p.text);
  return (
    <section className="live-stage" aria-label="Dictation in progress" data-flow={p.flow}>
      <div className="live-top">
        {p.flow === 'recording' && (
          <span className="live-listening">
            <span className="rec-dot" aria-hidden="true" /> Listening <time>{formatClock(p.elapsedMs)}</time>
          </span>
        )}
        {p.flow === 'opening' && (
          <span>
            <LivenessDots /> Opening the microphone…
          </span>
        )}
        {working && <FlowSteps flow={p.flow} kind={p.kind} textModel={p.textModel} deliver={p.deliver} long />}
        {p.flow === 'recording' && p.bound && (
          <span className="live-finish">{p.toggle ? 'Press your desktop’s shortcut again to finish' : 'Release your desktop’s shortcut to finish'}</span>
        )}
        {p.flow === 'recording' && !p.bound && p.shortcut && (
          <span className="live-finish">
            {p.toggle ? 'Press ' : 'Release '}
            <Chord chord={p.shortcut} />
            {p.toggle ? ' again to finish' : ' to finish'}
          </span>
        )}
      </div>
      <div ref={view} className="live-view" tabIndex={0} aria-label="Live draft">
        {p.text.trim() ? (
          <p dir={textDirection(p.text)} className={working ? 'live-text processing' : 'live-text'} data-testid="preview">
            <span className="older">{older}</span>
            <span className="fresh">{fresh}</span>
            {p.flow === 'recording' && <span className="caret" aria-hidden="true" />}
          </p>
        ) : working ? (
          <div className="skeleton" aria-label="Transcribing">
            <i style={{ width: '92%' }} />
            <i style={{ width: '84%' }} />
            <i style={{ width: '58%' }} />
          </div>
        ) : (
          <p className="live-placeholder">
            {p.flow === 'opening'
              ? 'Your words will appear here as you speak.'
              : p.livePreview
                ? 'Listening… your words will appear here.'
                : `Your words appear when you stop — ${p.model} transcribes the whole recording at once.`}
          </p>
        )}
      </div>
      <div className="live-foot">
        {p.flow === 'recording' ? (
          <span className="live-wave" aria-hidden="true">
            {p.levels.map((v, i) => (
              <i key={i} className={v < 0.02 ? 'silent' : undefined} style={{ height: `${Math.max(4, Math.round(v * 100))}%` }} />
            ))}
          </span>
        ) : (
          <span className="note">
            <Info size={14} aria-hidden="true" />
            {working ? 'Live draft · the final text replaces it when transcription finishes.' : 'Your recording is saved as you speak.'}
          </span>
        )}
      </div>
    </section>
  );
});
