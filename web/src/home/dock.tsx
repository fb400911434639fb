// The dictation surface: the dock at the bottom of Home, the start card of an empty history and
// the live stage while a dictation runs. No session logic here: the Home page passes the flow.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Check, ChevronDown, Cloud, Command, Cpu, Info, Keyboard, Mic, Settings, Sparkles, Square, Trash2 } from 'lucide-react';
import { applyLanguagePreset, LanguagePresets } from '../service/apis';
import { findModelCapability, type PageSettings, type ProviderDescription, type Selection } from '../service/client';
import { localPlace, modelDisplayName, shortModelName, textModelShortName } from '../page/labels';
import { formatClock, LanguageTags } from '../ui/format';
import { usePopover } from '../ui/blocks';
import type { ModeKind, ModeProfile, ModeSettings } from '../replies';

export type FlowName = 'idle' | 'opening' | 'recording' | 'transcribing' | 'processing' | 'done' | 'failed';
export type { ModeKind, ModeProfile, ModeSettings } from '../replies';

export function ModeIcon({ kind, size = 15 }: { kind: string | undefined; size?: number }) {
  const Icon = kind === 'super' ? Sparkles : kind === 'command' ? Command : Mic;
  return <Icon size={size} aria-hidden="true" />;
}

export const textModelLabel = (p: ModeProfile) => (p.text_model?.model ? textModelShortName(p.text_model.model) : null);

export function modeDescription(p: ModeProfile): string {
  const label = textModelLabel(p);
  if (p.kind === 'regular') return 'Your words, with your dictionary’s fixes';
  if (p.kind === 'command') return `Speak an instruction for the selected text${label ? ` · ${label}` : ''}`;
  return label ? `Punctuation and flow by ${label}` : 'Punctuation and flow';
}

export function Chord({ chord }: { chord: string }) {
  const keys = chord.split('+').filter((k) => k !== '');
  return (
    <span className="chord" dir="ltr">
      {keys.map((k, i) => (
        <kbd key={i}>{k}</kbd>
      ))}
    </span>
  );
}

export function LivenessDots() {
  return (
    <span className="liveness motion-steps" aria-hidden="true">
      <i />
      <i />
      <i />
    </span>
  );
}

// Neutral marks: the provider's initial in a rounded square.
const logoLetters: Record<string, string> = { openai: 'O', gemini: 'G', grok: 'X', openrouter: 'R' };

export function ProviderLogo({ id, size = 18 }: { id: string; size?: number }) {
  const letter = logoLetters[id];
  if (!letter) return null;
  return (
    <svg className="provider-logo" width={size} height={size} viewBox="0 0 18 18" aria-hidden="true" focusable="false">
      <rect x="0.5" y="0.5" width="17" height="17" rx="4" fill="none" stroke="currentColor" />
      <text x="9" y="12.6" textAnchor="middle" fontSize="10" fontWeight="600" fill="currentColor">
        {letter}
      </text>
    </svg>
  );
}

export function DockHint({ shortcut, toggle }: { shortcut: string | null; toggle: boolean }) {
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

export interface ModePickerProps {
  open: boolean;
  onToggle: () => void;
  onClose: () => void;
  label: string;
  kind: ModeKind | undefined;
  modes: ModeSettings | null;
  ready: (p: ModeProfile) => boolean;
  onPick: (id: string) => void;
  onEdit?: () => void;
}

export function ModePicker(p: ModePickerProps) {
  const chip = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  usePopover(p.open, menu, chip, p.onClose);
  const profiles = p.modes?.profiles ?? [];
  return (
    <div className="picker">
      <button
        ref={chip}
        type="button"
        className="chip"
        data-kind={p.kind}
        title="How the next dictation is processed"
        aria-expanded={p.open}
        disabled={profiles.length === 0}
        onClick={p.onToggle}
      >
        <ModeIcon kind={p.kind} />
        <span className="chip-text">{p.label}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {p.open && (
        <div ref={menu} className="popover picker-menu" role="menu" aria-label="Recording mode">
          <p className="menu-heading">Next dictation is processed with</p>
          {profiles.map((m) => {
            const active = m.id === p.modes?.active;
            const ready = p.ready(m);
            return (
              <button
                key={m.id}
                type="button"
                role="menuitemradio"
                aria-checked={active}
                className="picker-item"
                disabled={!ready && !active}
                onClick={() => (active ? p.onClose() : p.onPick(m.id))}
              >
                <ModeIcon kind={m.kind} />
                <span className="picker-text">
                  <strong>{m.name}</strong>
                  <small>{ready ? modeDescription(m) : 'Needs a ready text model — set it up in Modes'}</small>
                </span>
                {active ? <Check size={14} aria-hidden="true" /> : m.shortcut ? <Chord chord={m.shortcut} /> : null}
              </button>
            );
          })}
          {p.onEdit && (
            <>
              <div className="menu-separator" role="separator" />
              <button type="button" role="menuitem" className="picker-item" onClick={p.onEdit}>
                <Settings size={14} aria-hidden="true" /> Edit modes…
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

interface Candidate {
  selection: Selection;
  detail: string;
  local: boolean;
}

const supports = (selection: Selection, language: string) => {
  const row = findModelCapability(selection);
  return !row || row.input_languages.includes(language);
};

export function modelCandidates(selection: Selection, language: string, engineReady: boolean, providers: ProviderDescription[]): Candidate[] {
  const local = selection.provider === 'local';
  const first: Candidate = {
    selection,
    local,
    detail: local ? `${localPlace} · ${engineReady ? 'ready' : 'not ready'}` : engineReady ? 'Cloud' : 'Cloud · not verified',
  };
  const out = [first];
  const same = (s: Selection) => s.provider === selection.provider && s.model === selection.model;
  const localModel = providers.find((p) => p.id === 'local')?.models[0];
  if (localModel) {
    const s = { provider: 'local', model: localModel };
    if (!same(s) && supports(s, language)) out.push({ selection: s, local: true, detail: `${localPlace} · loaded` });
  }
  for (const p of providers) {
    if (p.id === 'local' || !p.configured) continue;
    const model = p.models.find((m) => supports({ provider: p.id, model: m }, language));
    if (!model || same({ provider: p.id, model })) continue;
    out.push({ selection: { provider: p.id, model }, local: false, detail: `Cloud · ${p.name}${p.available ? '' : ' · key not checked yet'}` });
  }
  return out;
}

export interface SpeechModelPickerProps {
  open: boolean;
  onToggle: () => void;
  onClose: () => void;
  settings: PageSettings;
  ready: boolean;
  providers: ProviderDescription[];
  onSettings?: (s: PageSettings) => void;
  onOpen?: () => void;
}

export function SpeechModelPicker(p: SpeechModelPickerProps) {
  const chip = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  usePopover(p.open, menu, chip, p.onClose);
  const { selection, input_language: language } = p.settings.transcription;
  const local = selection.provider === 'local';
  const short = shortModelName(selection.model);
  const candidates = modelCandidates(selection, language, p.ready, p.providers);
  return (
    <div className="picker">
      <button
        ref={chip}
        type="button"
        className="chip"
        title={`${modelDisplayName(selection.model)} · ${local ? localPlace : 'cloud'}`}
        aria-expanded={p.open}
        onClick={p.onToggle}
      >
        <span className="status-dot" data-tone={p.ready ? 'ok' : 'warn'} aria-hidden="true" />
        <span className="chip-text">{short}</span>
        <small className="chip-text">· {LanguageTags[language] ?? language.toUpperCase()}</small>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {p.open && (
        <div ref={menu} className="popover picker-menu" role="menu" aria-label="Language and speech model">
          <p className="menu-heading">I speak</p>
          <div className="preset-chips" role="group" aria-label="Spoken language">
            {LanguagePresets.map((preset) => {
              const current = preset.input_language === language;
              const unsupported = !supports(selection, preset.input_language);
              return (
                <button
                  key={preset.id}
                  type="button"
                  role="menuitemradio"
                  aria-checked={current}
                  className="preset-chip"
                  disabled={!current && (!p.onSettings || unsupported)}
                  title={unsupported ? `${short} does not understand ${preset.label}. Pick a model that does in the speech engine settings.` : undefined}
                  onClick={() => (current ? p.onClose() : p.onSettings?.(applyLanguagePreset(p.settings, preset.id)))}
                >
                  {preset.label}
                </button>
              );
            })}
          </div>
          <p className="menu-heading">Speech model</p>
          {candidates.map((c, i) => (
            <button
              key={`${c.selection.provider}/${c.selection.model}`}
              type="button"
              role="menuitemradio"
              aria-checked={i === 0}
              className="picker-item"
              disabled={i !== 0 && !p.onSettings}
              onClick={() =>
                i === 0 ? p.onClose() : p.onSettings?.({ ...p.settings, transcription: { ...p.settings.transcription, selection: c.selection } })
              }
            >
              {c.local ? (
                <Cpu size={15} aria-hidden="true" />
              ) : logoLetters[c.selection.provider] ? (
                <ProviderLogo id={c.selection.provider} size={15} />
              ) : (
                <Cloud size={15} aria-hidden="true" />
              )}
              <span className="picker-text">
                <strong>{modelDisplayName(c.selection.model)}</strong>
                <small>{c.detail}</small>
              </span>
            </button>
          ))}
          {p.onOpen && (
            <>
              <div className="menu-separator" role="separator" />
              <button type="button" role="menuitem" className="picker-item" onClick={p.onOpen}>
                <Settings size={14} aria-hidden="true" /> Speech engine settings…
              </button>
            </>
          )}
        </div>
      )}
    </div>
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
        {p.flow === 'idle' && <DockHint shortcut={p.shortcut} toggle={p.toggle} />}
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
  canStart,
  startBlocked,
  onStart,
  onShortcut,
  setup,
}: {
  shortcut: string | null;
  toggle: boolean;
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
        {shortcut ? (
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
        {p.flow === 'recording' && p.shortcut && (
          <span className="live-finish">
            {p.toggle ? 'Press ' : 'Release '}
            <Chord chord={p.shortcut} />
            {p.toggle ? ' again to finish' : ' to finish'}
          </span>
        )}
      </div>
      <div ref={view} className="live-view" tabIndex={0} aria-label="Live draft">
        {p.text.trim() ? (
          <p dir="auto" className={working ? 'live-text processing' : 'live-text'} data-testid="preview">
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
