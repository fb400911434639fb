// Label tables, number and time formats, word counting and the search matcher that every view of
// the main window shares.

export const ProviderLabels: Record<string, string> = { openai: 'OpenAI', gemini: 'Gemini', grok: 'Grok', local: 'Local', openrouter: 'OpenRouter' };
export const providerLabel = (p: string) => ProviderLabels[p] ?? p;
export const LanguageLabels: Record<string, string> = { en: 'English', he: 'עברית', mixed: 'עברית + English' };
export const LanguageTags: Record<string, string> = { en: 'EN', he: 'HE', mixed: 'MIX' };
const licences: Record<string, string> = { mit: 'MIT License', 'apache-2.0': 'Apache License 2.0', 'cc-by-4.0': 'CC BY 4.0' };

export function licenceLabel(licence: string): string {
  return licences[licence.toLowerCase()] ?? licence;
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${Math.round(bytes / 1e3)} KB`;
}

export function formatClock(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}

// A letter or digit, then letters, digits and marks, joined across apostrophes, Hebrew
// geresh/gershayim and hyphens when more letters, digits or marks follow.
const wordPattern = /[\p{L}\p{N}][\p{L}\p{N}\p{M}]*(?:['’׳״-][\p{L}\p{N}\p{M}]+)*/gu;

export function countWords(text: string): number {
  return text.match(wordPattern)?.length ?? 0;
}

export function wordsText(n: number): string {
  return n === 0 ? '' : ` · ${n} ${n === 1 ? 'word' : 'words'}`;
}

export function foldForSearch(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '');
}

const searchWords = (folded: string) => folded.split(/[^\p{L}\p{N}]+/u).filter((w) => w !== '');
// The words a search compares: lower case, accents removed, split at everything but letters and digits.
export const textWords = (text: string) => searchWords(foldForSearch(text));

export function matchesQuery(query: string, ...texts: (string | null | undefined)[]): boolean {
  const words = searchWords(foldForSearch(query));
  if (words.length === 0) return true;
  const haystack = foldForSearch(texts.filter((t): t is string => !!t).join(' '));
  const own = searchWords(haystack);
  return words.every((w) => own.some((o) => o.startsWith(w)) || (w.length >= 3 && haystack.includes(w)));
}

export type Motion = 'reduced' | 'full';

export function applyMotionPreference(reducedMotion: boolean | null | undefined, doc: Document = document): void {
  if (reducedMotion === true) doc.documentElement.dataset.motion = 'reduced';
  else if (reducedMotion === false) doc.documentElement.dataset.motion = 'full';
}

export function currentMotion(doc: Document = document): Motion {
  return doc.documentElement.dataset.motion === 'reduced' ? 'reduced' : 'full';
}

const dayMs = 86_400_000;

function midnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// Formatters are made once: building one per row makes a long history slow.
const dayFormat = new Intl.DateTimeFormat(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
const clockFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const secondsFormat = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit', second: '2-digit' });

const dayLabels = new Map<string, string>();

export function dayLabel(date: Date, now: Date = new Date()): string {
  const key = `${midnight(now)} ${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
  let label = dayLabels.get(key);
  if (label === undefined) {
    const days = Math.round((midnight(now) - midnight(date)) / dayMs);
    label = days === 0 ? 'Today' : days === 1 ? 'Yesterday' : dayFormat.format(date);
    if (dayLabels.size > 5000) dayLabels.clear();
    dayLabels.set(key, label);
  }
  return label;
}

export function timeLabel(date: Date): string {
  return clockFormat.format(date);
}

// The locale time string with seconds, as history search matches it.
export function timeWithSeconds(date: Date): string {
  return secondsFormat.format(date);
}

// A file offered for download through a temporary object address.
export function offerDownload(data: Blob, name: string): void {
  const url = URL.createObjectURL(data);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function offerText(text: string, name: string): void {
  offerDownload(new Blob([text], { type: 'text/plain;charset=utf-8' }), name);
}

export const copiedMs = 1600;
export const clipboardFailed = 'Clipboard unavailable. Select the text and copy it manually.';

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
