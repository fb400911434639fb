// The dock's two pickers: the writing mode, and the speech model with the languages it serves.
import { useRef } from 'react';
import { Check, ChevronDown, Cloud, Cpu, Settings } from 'lucide-react';
import { applyLanguagePreset, LanguagePresets } from '../service/apis';
import { findModelCapability, type PageSettings, type ProviderDescription, type Selection } from '../service/client';
import { localPlace, modelDisplayName, shortModelName } from '../page/labels';
import { LanguageTags } from '../ui/format';
import { usePopover } from '../ui/blocks';
import type { ModeKind, ModeProfile, ModeSettings } from '../replies';
import { Chord, hasProviderLogo, ModeIcon, modeDescription, ProviderLogo } from './marks';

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
        {/* One text, so that the tag follows the name in either window direction. */}
        <span className="chip-text">
          {short} <small>· {LanguageTags[language] ?? language.toUpperCase()}</small>
        </span>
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
              ) : hasProviderLogo(c.selection.provider) ? (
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
