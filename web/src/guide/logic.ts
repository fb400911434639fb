// The first-run guide's rules: its steps and when Continue opens, the practice sentences and the
// word-by-word comparison of what came back.
export const guideSteps = [
  { id: 'welcome', label: 'Welcome' },
  { id: 'voice', label: 'Your voice' },
  { id: 'engine', label: 'Engine' },
  { id: 'chord', label: 'Shortcut' },
  { id: 'practice', label: 'Try it' },
  { id: 'ready', label: 'Ready' },
] as const;

export type StepId = (typeof guideSteps)[number]['id'];
export type Outcome = 'pending' | 'passed' | 'failed';

export interface Gate {
  disabled: boolean;
  hint: string | null;
  anyway: boolean; // "Continue anyway" is offered
}

// `keyed` names a cloud provider whose key is stored but not in use yet.
export function continueGate(step: StepId, engineIsReady: boolean, outcome: Outcome, keyed: string | null = null): Gate {
  if (step === 'engine' && !engineIsReady)
    return {
      disabled: true,
      hint: keyed
        ? `Your ${keyed} key is stored: choose Use ${keyed} to transcribe with it, or finish a download. Recording already works either way.`
        : 'Finish the download, or add a key, before continuing. Recording already works either way.',
      anyway: false,
    };
  if (step === 'practice' && outcome === 'pending')
    return { disabled: true, hint: 'One dictation has to come back before the workspace opens.', anyway: false };
  if (step === 'practice' && outcome === 'failed')
    return { disabled: true, hint: 'It did not finish. Try again, or continue and sort it out in Settings → Speech engine.', anyway: true };
  return { disabled: false, hint: null, anyway: false };
}

// The sizes offered beside the model card: the suggestion and its lighter and stronger
// neighbours, leaving out the one the card already shows.
export function otherSizes<T extends { id: string }>(sizes: readonly (T | null | undefined)[], shown: string): T[] {
  return sizes.filter((m): m is T => !!m && m.id !== shown);
}

// The step a jump lands on, and the furthest reached after it.
export function goTo(index: number, furthest: number): { index: number; furthest: number } {
  const at = Math.max(0, Math.min(guideSteps.length - 1, index));
  return { index: at, furthest: Math.max(furthest, at) };
}

export const practiceSentences: Record<string, string[]> = {
  en: [
    'Velloran Dictate keeps my audio even when the model fails.',
    'Send the meeting notes to the team before four o’clock.',
    'Remind me to review the pull request tomorrow morning.',
  ],
  he: ['Velloran Dictate שומר את ההקלטה שלי גם כשהמודל נכשל.', 'שלח לצוות את סיכום הפגישה לפני ארבע.', 'תזכיר לי לעבור על הקוד מחר בבוקר.'],
  mixed: ['Send the סיכום פגישה to the team before four o’clock.', 'Velloran Dictate keeps my audio גם אם המודל נכשל.'],
};

export function practiceSentence(language: string, n: number): string {
  const list = practiceSentences[language] ?? practiceSentences.en;
  return list[n % list.length];
}

export interface WordCell {
  text: string;
  status: 'match' | 'missing' | 'extra';
}

export function comparisonWords(text: string): string[] {
  return text
    .normalize('NFC')
    .toLowerCase()
    .replace(/[‘’]/g, "'")
    .replace(/[^\p{L}\p{N}\p{M}']+/gu, ' ')
    .split(' ')
    .filter((w) => w !== '');
}

export function alignWords(expected: string, spoken: string): { cells: WordCell[]; matched: number; expected: number } {
  const a = comparisonWords(expected);
  const b = comparisonWords(spoken);
  // lcs[i][j]: the longest common run of a[i..] and b[j..].
  const lcs = Array.from({ length: a.length + 1 }, () => Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--) lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  const cells: WordCell[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      cells.push({ text: a[i++], status: 'match' });
      j++;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) cells.push({ text: a[i++], status: 'missing' });
    else cells.push({ text: b[j++], status: 'extra' });
  }
  while (i < a.length) cells.push({ text: a[i++], status: 'missing' });
  while (j < b.length) cells.push({ text: b[j++], status: 'extra' });
  return { cells, matched: cells.filter((c) => c.status === 'match').length, expected: a.length };
}

export function firstDictationLine(ms: number | null): string {
  return ms === null ? 'Your first dictation came back.' : `Your first dictation came back ${(Math.round(ms / 100) / 10).toFixed(1)} s after you let go.`;
}

export const quotedText = (text: string) => `“${text.length > 160 ? `${text.slice(0, 157)}…` : text}”`;

// Names joined as a sentence says them: "OpenAI", "OpenAI or Gemini", "OpenAI, Gemini or Grok".
export function orList(names: string[]): string {
  return names.length < 2 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} or ${names.at(-1)}`;
}

// What the closing step says of a signed-in account: what really goes to it from this PC, and
// nothing either way until that is read.
export interface AccountUse {
  categories: readonly string[]; // settings and dictionary categories this device syncs
  transcripts: boolean; // transcript history sync is on
}
export function signedInText(name: string, use: AccountUse | null): string {
  const manage = 'Manage it in Settings → Account & sync.';
  if (!use) return `Signed in as ${name}. ${manage}`;
  if (use.categories.length === 0 && !use.transcripts) return `Signed in as ${name}. Nothing was uploaded; everything stays on this PC. ${manage}`;
  let text = `Signed in as ${name}.`;
  if (use.categories.length > 0) text += ` Your ${use.categories.join(' and ')} sync with your account.`;
  if (use.transcripts) text += ' Transcript history sync is on: transcript text is uploaded to your account; audio stays on this PC.';
  return `${text} ${manage}`;
}
