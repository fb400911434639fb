// The dictionary as the service stores it, and the effective vocabulary that every transcription
// request carries in its options ("vocabulary"): the enabled entries only, in order, as values.

export interface HintEntry {
  id?: string | null;
  text: string;
  enabled: boolean;
}

export interface CorrectionEntry {
  id?: string | null;
  from: string;
  to: string;
  enabled: boolean;
}

export interface SnippetEntry {
  id?: string | null;
  phrase: string;
  text: string;
  enabled: boolean;
}

export interface VocabularyDocument {
  hints: HintEntry[];
  corrections: CorrectionEntry[];
  snippets: SnippetEntry[];
}

export interface Vocabulary {
  hints: string[];
  corrections: { from: string; to: string }[];
  snippets: { phrase: string; text: string }[];
}

export function effectiveVocabulary(document: VocabularyDocument): Vocabulary {
  return {
    hints: document.hints.filter((e) => e.enabled).map((e) => e.text),
    corrections: document.corrections.filter((e) => e.enabled).map(({ from, to }) => ({ from, to })),
    snippets: document.snippets.filter((e) => e.enabled).map(({ phrase, text }) => ({ phrase, text })),
  };
}
