// What turning context on means for a mode, shown by the modes editor and the processing panel.
import { consentNote } from './editor';
import type { Selection } from '../replies';

export function ConsentNote({ profile }: { profile: { kind: string; text_model?: Selection | null; fallback_model?: Selection | null } }) {
  const text = consentNote(profile);
  return text ? <p className="settings-note consent-note">{text}</p> : null;
}
