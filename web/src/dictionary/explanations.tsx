// What each of the dictionary's lists does, shown above the list and in its add dialog.
import type { ReactNode } from 'react';
import type { SubTab } from './entries';

export const explanations: Record<SubTab, ReactNode> = {
  words: (
    <p>
      <strong>Words help the speech model listen for names and jargon.</strong> They are a hint, not a guarantee — if a word still comes out wrong, add a
      correction.
    </p>
  ),
  corrections: (
    <p>
      <strong>Corrections replace exactly what was heard with what you meant</strong>, after transcription. Matching is exact and case-sensitive, and what you
      said is always kept alongside.
    </p>
  ),
  snippets: (
    <p>
      <strong>Say a short phrase, and your exact text is inserted instead.</strong> Capitals and extra spaces do not matter. Snippets come before corrections;
      the longest phrase wins, then the first listed rule.
    </p>
  ),
};

export const emptyTexts: Partial<Record<SubTab, string>> = {
  words: 'Add a name or a piece of jargon and dictation will start listening for it.',
  corrections: 'Add what you keep hearing back and what it should say instead. It applies to transcripts made after you add it.',
};
