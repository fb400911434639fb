// The small marks the dictation surface and the views beside it share: a mode's icon and line, a
// shortcut's keys, the liveness dots and a provider's logo.
import { Command, Mic, Sparkles } from 'lucide-react';
import { displayKeys, textModelShortName } from '../page/labels';
import type { ModeProfile } from '../replies';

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
  const keys = displayKeys(chord);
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
export const hasProviderLogo = (id: string) => Boolean(logoLetters[id]);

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
