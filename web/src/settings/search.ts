// Search over the settings: the fixed index the palette ranks, and the typo-tolerant ranking that
// the palette and the settings dialog's own search share.
import { textWords } from '../ui/format';
import { sectionLabels, settingsSections, type SectionId } from './sections';

export const settingsIndex: readonly { section: SectionId; title: string; keywords: string }[] = [
  { section: 'general', title: 'Speech language', keywords: 'dictate spoken input accent' },
  { section: 'general', title: 'Output', keywords: 'translate translation' },
  { section: 'general', title: 'Interface language', keywords: 'ui display rtl right to left' },
  { section: 'general', title: 'Animations', keywords: 'motion accessibility reduced motion reduce animation' },
  { section: 'general', title: 'Cleanup pass', keywords: 'clean up polish tidy format ai' },
  { section: 'general', title: 'Closing the window keeps Velloran Dictate running', keywords: 'background minimize' },
  { section: 'general', title: 'Launch Velloran Dictate at login', keywords: 'startup start automatically boot autostart' },
  { section: 'general', title: 'Run the setup guide again', keywords: 'onboarding tutorial wizard' },
  { section: 'general', title: 'Quit Velloran Dictate', keywords: 'exit close shut down' },
  { section: 'appearance', title: 'Theme', keywords: 'dark light mode colour color palette look skin' },
  { section: 'shortcuts', title: 'Record and stop', keywords: 'hotkey keyboard shortcut key binding push to talk' },
  { section: 'shortcuts', title: 'Discard dictation', keywords: 'hotkey keyboard shortcut cancel abort' },
  { section: 'shortcuts', title: 'Record and stop dictation', keywords: 'hotkey keyboard shortcut key binding push to talk' },
  { section: 'shortcuts', title: 'How the shortcut behaves', keywords: 'push to talk hands free toggle' },
  { section: 'shortcuts', title: 'Where the text goes', keywords: 'paste insert cursor caret' },
  { section: 'shortcuts', title: 'Preserve clipboard after dictation', keywords: 'copy paste restore' },
  { section: 'shortcuts', title: 'Private clipboard delivery', keywords: 'privacy clipboard manager' },
  { section: 'microphone', title: 'Microphone device', keywords: 'mic headset input source audio' },
  { section: 'microphone', title: 'Dictation and notification sounds', keywords: 'audio beep chime tone' },
  { section: 'microphone', title: 'Reduce other audio while dictating', keywords: 'duck mute music' },
  { section: 'panel', title: 'When to show the panel', keywords: 'overlay pill indicator visibility floating' },
  { section: 'panel', title: 'Placement', keywords: 'overlay position location corner' },
  { section: 'panel', title: 'Panel size', keywords: 'overlay scale bigger smaller zoom' },
  { section: 'panel', title: 'Colours', keywords: 'colors overlay waveform' },
  { section: 'panel', title: 'Dismiss saved-audio reminders automatically', keywords: 'notification' },
  { section: 'panel', title: 'Saved-audio reminder duration', keywords: 'notification time how long' },
  { section: 'engine', title: 'Model', keywords: 'speech recognition stt engine transcription' },
  { section: 'engine', title: 'Keys stay on your server', keywords: 'api key token credentials' },
  { section: 'engine', title: 'Change engine', keywords: 'speech recognition stt model download install' },
  { section: 'engine', title: 'Processor for speech recognition', keywords: 'gpu cpu hardware acceleration' },
  { section: 'engine', title: 'Models folder', keywords: 'storage directory disk' },
  { section: 'text', title: 'Text models for Super and Command', keywords: 'llm ai api key' },
  { section: 'text', title: 'Processor for text processing', keywords: 'gpu cpu hardware acceleration' },
  { section: 'modes', title: 'Default recording mode', keywords: 'profile' },
  { section: 'modes', title: 'Text model', keywords: 'llm ai' },
  { section: 'modes', title: 'Fallback model', keywords: 'backup slow timeout' },
  { section: 'modes', title: 'Rewrite strength', keywords: 'polish style tone' },
  { section: 'modes', title: 'Instructions', keywords: 'prompt system prompt' },
  { section: 'modes', title: 'Model speed', keywords: 'reasoning thinking effort' },
  { section: 'modes', title: 'Mode shortcut', keywords: 'hotkey keyboard' },
  {
    section: 'account',
    title: 'No account needed',
    keywords: 'sign in login google sync profile user sign out logout switch account delete account cloud data',
  },
  {
    section: 'keys',
    title: 'API keys',
    keywords: 'api key keys manage keys token secret credentials password openai gemini grok openrouter add replace remove',
  },
  { section: 'data', title: 'Provider keys', keywords: 'credentials security storage keychain dpapi' },
  { section: 'data', title: 'Delete all audio and transcripts', keywords: 'erase wipe clear reset' },
  { section: 'data', title: 'Storage', keywords: 'space disk usage size quota limit models gigabytes recordings audio' },
  { section: 'data', title: 'Free up space', keywords: 'delete clear old audio recordings transcripts yesterday today erase wipe history storage' },
  { section: 'data', title: 'Report a suspected vulnerability privately', keywords: 'security bug' },
  { section: 'about', title: 'Velloran Dictate', keywords: 'version update changelog' },
  { section: 'about', title: 'Open-source licenses', keywords: 'license licence notices attribution third party legal credits' },
  { section: 'about', title: 'Privacy policy', keywords: 'legal data gdpr' },
  { section: 'about', title: 'Terms of use', keywords: 'legal terms of service tos eula' },
  { section: 'about', title: 'Support', keywords: 'help contact email' },
];

export interface IndexEntry {
  section: SectionId;
  title: string;
  group?: string;
  texts: string[];
}

export interface SearchResult {
  section: SectionId;
  sectionLabel: string;
  title: string;
  group?: string;
  snippet?: string;
}

export const searchWords = textWords;

// Restricted Damerau-Levenshtein (optimal string alignment).
export function editDistance(a: string, b: string): number {
  const rows: number[][] = Array.from({ length: a.length + 1 }, (_, i) => [i, ...Array<number>(b.length).fill(0)]);
  for (let j = 1; j <= b.length; j++) rows[0][j] = j;
  for (let i = 1; i <= a.length; i++)
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      let best = Math.min(rows[i - 1][j] + 1, rows[i][j - 1] + 1, rows[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) best = Math.min(best, rows[i - 2][j - 2] + 1);
      rows[i][j] = best;
    }
  return rows[a.length][b.length];
}

export function wordScore(w: string, x: string): number {
  if (x === w) return 3;
  if (x.startsWith(w)) return 2.5;
  if (w.length >= 3 && x.includes(w)) return 2;
  const t = w.length <= 3 ? 0 : w.length <= 5 ? 1 : 2;
  if (t === 0) return 0;
  if (Math.abs(x.length - w.length) <= t && editDistance(w, x) <= t) return 1.5;
  if (x.length > w.length && editDistance(w, x.slice(0, w.length)) <= t) return 1;
  return 0;
}

const bestScore = (w: string, words: string[]) => words.reduce((best, x) => Math.max(best, wordScore(w, x)), 0);

const keywordsOf = (section: SectionId, title: string) =>
  settingsIndex
    .filter((row) => row.section === section && row.title === title)
    .map((row) => row.keywords)
    .join(' ');

const snippetLength = 110;

export function cutSnippet(text: string, typed: string[]): string {
  if (text.length <= snippetLength) return text;
  const lower = text.toLowerCase();
  const at = typed.map((w) => lower.indexOf(w)).find((i) => i >= 0) ?? 0;
  const start = Math.max(0, Math.min(at - 40, text.length - snippetLength));
  const end = start + snippetLength;
  return `${start > 0 ? '…' : ''}${text.slice(start, end).trim()}${end < text.length ? '…' : ''}`;
}

export function rankSettings(query: string, entries: readonly IndexEntry[]): SearchResult[] {
  const typed = searchWords(query);
  if (typed.length === 0) return [];
  const seen = new Set<string>();
  const scored: { score: number; result: SearchResult }[] = [];
  for (const entry of entries) {
    const key = `${entry.section}\u0000${entry.title}`;
    if (seen.has(key)) continue;
    const label = sectionLabels[entry.section];
    const titleWords = searchWords(entry.title);
    const contextWords = searchWords(`${entry.group ?? ''} ${label}`);
    const keywordWords = searchWords(keywordsOf(entry.section, entry.title));
    const others = entry.texts.filter((t) => t !== entry.title && t !== entry.group);
    const otherWords = others.map(searchWords);
    let total = 0;
    for (const w of typed) {
      const best = Math.max(
        3 * bestScore(w, titleWords),
        2 * bestScore(w, contextWords),
        1.5 * bestScore(w, keywordWords),
        ...otherWords.map((ws) => bestScore(w, ws)),
      );
      if (best === 0) {
        total = 0;
        break;
      }
      total += best;
    }
    if (total === 0) continue;
    seen.add(key);
    const inHeadings = typed.every((w) => bestScore(w, titleWords) > 0 || bestScore(w, contextWords) > 0);
    const text = inHeadings ? undefined : others.find((_, i) => typed.some((w) => bestScore(w, otherWords[i]) > 0));
    scored.push({
      score: total,
      result: {
        section: entry.section,
        sectionLabel: label,
        title: entry.title,
        group: entry.group,
        snippet: text === undefined ? undefined : cutSnippet(text, typed),
      },
    });
  }
  // Array sort is stable: equal scores keep the entries' order.
  return scored.sort((a, b) => b.score - a.score).map((s) => s.result);
}

// The palette's entries: the fixed index, each row's keywords as its only text.
export const paletteEntries: readonly IndexEntry[] = settingsIndex.map((row) => ({ section: row.section, title: row.title, texts: [row.keywords] }));

export const sectionOrder = settingsSections.map((s) => s.id);
