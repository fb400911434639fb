// How a prompt version's result is scored against the transcript it came from, and summed up per
// version. Fixed rules, so two versions are compared on the same ruler.
export const fillerWords = new Set([
  'um',
  'uh',
  'uhm',
  'erm',
  'hmm',
  'like',
  'so',
  'okay',
  'ok',
  'yeah',
  'you',
  'know',
  'i',
  'mean',
  'basically',
  'actually',
  'just',
  'kind',
  'of',
  'sort',
  'right',
  'well',
  'אה',
  'אמ',
  'אממ',
  'כאילו',
  'בעצם',
  'יעני',
  'טוב',
  'אז',
  'נו',
]);
export const hesitationSounds = new Set(['um', 'uh', 'uhm', 'erm', 'אה', 'אמ', 'אממ']);

export interface Score {
  lost: number;
  lostQuestion: boolean;
  lostEnding: boolean;
  leftovers: number;
  changedLanguage: boolean;
}

export const tokens = (text: string): string[] =>
  text
    .toLowerCase()
    .replace(/’/g, "'")
    .match(/[\p{L}\p{N}']+/gu) ?? [];

const questionMarks = (text: string) => [...text].filter((c) => c === '?').length;
const hebrew = /[\u0590-\u05FF]/;

export function scorePreview(input: string, output: string): Score {
  const meaningful = tokens(input).filter((w) => !fillerWords.has(w));
  const out = tokens(output);
  const left = new Map<string, number>();
  for (const w of out) left.set(w, (left.get(w) ?? 0) + 1);
  let missing = 0;
  for (const w of meaningful) {
    const n = left.get(w) ?? 0;
    if (n > 0) left.set(w, n - 1);
    else missing += 1;
  }
  const present = new Set(out);
  const sentences = input
    .trim()
    .split(/(?<=[.?!])\s+/)
    .filter((s) => tokens(s).length > 0);
  const last = sentences[sentences.length - 1] ?? '';
  const keys = tokens(last).filter((w) => !fillerWords.has(w) && w.length > 2);
  const gone = keys.filter((w) => !present.has(w)).length;
  let leftovers = 0;
  out.forEach((w, i) => {
    if (hesitationSounds.has(w)) leftovers += 1;
    if (i > 0 && out[i - 1] === w) leftovers += 1;
  });
  return {
    lost: meaningful.length === 0 ? 0 : missing / meaningful.length,
    lostQuestion: questionMarks(input) > questionMarks(output),
    lostEnding: keys.length > 0 && gone >= 0.6 * keys.length,
    leftovers,
    changedLanguage: hebrew.test(input) !== hebrew.test(output),
  };
}

// The smaller middle value for an even count.
export function lowerMedian(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.ceil(sorted.length / 2) - 1];
}

export interface PreviewResult {
  version: string;
  job: string;
  ms: number;
  text: string;
  input: string;
  score: Score;
}

export interface VersionSummary {
  edits: number;
  typicalMs: number;
  typicalLost: number;
  dropped: number;
  leftovers: number;
  language: number;
}

export function summarise(results: PreviewResult[]): VersionSummary | null {
  if (results.length === 0) return null;
  return {
    edits: results.length,
    typicalMs: lowerMedian(results.map((r) => r.ms)),
    typicalLost: lowerMedian(results.map((r) => r.score.lost)),
    dropped: results.filter((r) => r.score.lostQuestion || r.score.lostEnding).length,
    leftovers: results.reduce((sum, r) => sum + r.score.leftovers, 0),
    language: results.filter((r) => r.score.changedLanguage).length,
  };
}
