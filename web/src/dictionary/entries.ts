// The dictionary's entries as the page edits them: the sub-tabs, validation of a new or edited
// entry, search, the word capacity, and the review of a save that met a newer stored dictionary.
import type { CorrectionEntry, HintEntry, SnippetEntry, VocabularyDocument } from '../vocabulary';

export type SubTab = 'words' | 'corrections' | 'snippets';
export const subTabs: readonly SubTab[] = ['words', 'corrections', 'snippets'];
export interface EntryOf {
  words: HintEntry;
  corrections: CorrectionEntry;
  snippets: SnippetEntry;
}
export type Entry = EntryOf[SubTab];
// An entry with the list it is in, so that each kind's fields are read without a cast.
export type TabEntry = { [T in SubTab]: { tab: T; entry: EntryOf[T] } }[SubTab];

export const listOf = { words: 'hints', corrections: 'corrections', snippets: 'snippets' } as const;
export const nouns: Record<SubTab, string> = { words: 'word', corrections: 'correction', snippets: 'snippet' };
export const tabNames: Record<SubTab, string> = { words: 'Words', corrections: 'Corrections', snippets: 'Snippets' };

export const activeWordLimit = 128;
export const nearWordLimit = activeWordLimit - 12;
export const wordBytesLimit = 256;
export const wordListBytes = 4096;
export const entriesPerTab = 200;
export const typingSaveMs = 500;
export const undoMs = 5000;

export const entriesOf = (doc: VocabularyDocument, tab: SubTab): Entry[] => doc[listOf[tab]];

export function tagged(doc: VocabularyDocument, tab: SubTab): TabEntry[] {
  switch (tab) {
    case 'words':
      return doc.hints.map((entry) => ({ tab, entry }));
    case 'corrections':
      return doc.corrections.map((entry) => ({ tab, entry }));
    case 'snippets':
      return doc.snippets.map((entry) => ({ tab, entry }));
  }
}

export function withEntries(doc: VocabularyDocument, tab: SubTab, entries: Entry[]): VocabularyDocument {
  return { ...doc, [listOf[tab]]: entries };
}

export const emptyDocument = (): VocabularyDocument => ({ hints: [], corrections: [], snippets: [] });

const utf8 = new TextEncoder();
export const utf8Bytes = (text: string) => utf8.encode(text).length;

export function normalizeEntryText(text: string): string {
  return text.toLocaleLowerCase().normalize('NFKC').replace(/\s+/gu, ' ').trim();
}

// The fields of an entry in order: a word's text; a correction's from and to; a snippet's phrase and text.
export function fieldsOf(e: TabEntry): string[] {
  switch (e.tab) {
    case 'words':
      return [e.entry.text];
    case 'corrections':
      return [e.entry.from, e.entry.to];
    case 'snippets':
      return [e.entry.phrase, e.entry.text];
  }
}

// A word, a correction's from and to joined by an arrow, or a snippet's phrase.
export function entryLabel(e: TabEntry): string {
  const [first, second] = fieldsOf(e);
  return e.tab === 'corrections' ? `${first} → ${second}` : first;
}

export function makeEntry(tab: SubTab, first: string, second = ''): Entry {
  if (tab === 'words') return { text: first.trim(), enabled: true };
  if (tab === 'corrections') return { from: first.trim(), to: second.trim(), enabled: true };
  // A snippet's text is kept exactly as typed.
  return { phrase: first.trim(), text: second, enabled: true };
}

export function editedEntry(e: TabEntry, first: string, second?: string): TabEntry {
  switch (e.tab) {
    case 'words':
      return { tab: e.tab, entry: { ...e.entry, text: first } };
    case 'corrections':
      return { tab: e.tab, entry: { ...e.entry, from: first, to: second ?? e.entry.to } };
    case 'snippets':
      return { tab: e.tab, entry: { ...e.entry, phrase: first, text: second ?? e.entry.text } };
  }
}

export function withoutEntry(doc: VocabularyDocument, tab: SubTab, index: number): VocabularyDocument {
  return withEntries(
    doc,
    tab,
    entriesOf(doc, tab).filter((_, i) => i !== index),
  );
}

// The problem of a new or edited entry against `doc` (for an edit, the document without that entry).
export function validateDictionaryEntry(tab: SubTab, doc: VocabularyDocument, first: string, second = ''): string | null {
  const text = first.trim();
  if (tab === 'words') {
    if (!text) return 'Type a word or phrase.';
    if (/[<>\r\n]/.test(text)) return 'Words can’t contain < or > or line breaks.';
    if (utf8Bytes(text) > wordBytesLimit) return 'Too long — a word can be at most 256 bytes.';
    const normal = normalizeEntryText(text);
    const same = doc.hints.find((h) => normalizeEntryText(h.text) === normal);
    return same ? `“${same.text}” is already in your words.` : null;
  }
  if (tab === 'corrections') {
    if (!text) return 'Type what you hear.';
    if (!second.trim()) return 'Type what it should say.';
    return doc.corrections.some((c) => c.from === text) ? `There is already a correction for “${text}”.` : null;
  }
  if (!text) return 'Type the phrase you will say.';
  if (!second.trim()) return 'Type the text to insert.';
  const normal = normalizeEntryText(text);
  const same = doc.snippets.find((s) => normalizeEntryText(s.phrase) === normal);
  return same ? `There is already a snippet for “${same.phrase}”.` : null;
}

export function entryMatches(query: string, ...fields: string[]): boolean {
  const q = normalizeEntryText(query);
  return q === '' || fields.some((f) => normalizeEntryText(f).includes(q));
}

export interface WordCapacity {
  active: number;
  bytes: number;
}

export function wordCapacity(doc: VocabularyDocument): WordCapacity {
  const on = doc.hints.filter((h) => h.enabled);
  return { active: on.length, bytes: on.reduce((n, h) => n + utf8Bytes(h.text), 0) };
}

// ---- Review of a conflict ----

export interface ReviewItem {
  key: string;
  tab: SubTab;
  id?: string;
  before?: TabEntry;
  desired?: TabEntry;
  current?: TabEntry;
  label: string;
  conflict: boolean;
}

export type ReviewChoice = 'current' | 'mine';

// Entries compare by their members, whatever their order; an absent id equals a null one.
function canonical(e: TabEntry | undefined): string {
  if (!e) return '';
  const fields = Object.entries(e.entry).filter(([k, v]) => !(k === 'id' && (v === null || v === undefined)));
  return JSON.stringify(fields.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}
export const sameEntry = (a: TabEntry | undefined, b: TabEntry | undefined) => canonical(a) === canonical(b);

const keyOf = (e: TabEntry, index: number) => (e.entry.id ? `id:${e.entry.id}` : `${e.tab}:${index}`);

function keyed(tab: SubTab, doc: VocabularyDocument): Map<string, TabEntry> {
  return new Map(tagged(doc, tab).map((e, i) => [keyOf(e, i), e]));
}

export function reviewChanges(base: VocabularyDocument, draft: VocabularyDocument, current: VocabularyDocument): ReviewItem[] {
  const items: ReviewItem[] = [];
  for (const tab of subTabs) {
    const before = keyed(tab, base);
    const desired = keyed(tab, draft);
    const now = keyed(tab, current);
    for (const key of new Set([...before.keys(), ...desired.keys()])) {
      const b = before.get(key);
      const d = desired.get(key);
      const c = now.get(key);
      if (sameEntry(b, d) || sameEntry(d, c)) continue;
      const shown = d ?? b!;
      items.push({ key, tab, id: shown.entry.id ?? undefined, before: b, desired: d, current: c, label: fieldsOf(shown)[0], conflict: !sameEntry(c, b) });
    }
  }
  return items;
}

function withId(e: TabEntry, id: string): TabEntry {
  switch (e.tab) {
    case 'words':
      return { tab: e.tab, entry: { ...e.entry, id } };
    case 'corrections':
      return { tab: e.tab, entry: { ...e.entry, id } };
    case 'snippets':
      return { tab: e.tab, entry: { ...e.entry, id } };
  }
}

function documentOf(entries: TabEntry[]): VocabularyDocument {
  const doc = emptyDocument();
  for (const e of entries) {
    if (e.tab === 'words') doc.hints.push(e.entry);
    else if (e.tab === 'corrections') doc.corrections.push(e.entry);
    else doc.snippets.push(e.entry);
  }
  return doc;
}

export function applyReviewedChanges(current: VocabularyDocument, items: ReviewItem[], choices: Record<string, ReviewChoice>): VocabularyDocument {
  const lists: Record<SubTab, TabEntry[]> = {
    words: tagged(current, 'words'),
    corrections: tagged(current, 'corrections'),
    snippets: tagged(current, 'snippets'),
  };
  for (const item of items) {
    if (item.conflict && choices[item.key] !== 'mine') continue;
    const list = lists[item.tab];
    const at = item.id ? list.findIndex((e) => e.entry.id === item.id) : item.current ? list.findIndex((e) => e.entry === item.current?.entry) : -1;
    if (at < 0) {
      // The other side deleted what the user edited: it comes back as a new entry.
      if (item.before && item.desired) list.push(withId(item.desired, crypto.randomUUID()));
      else if (item.desired) list.push(item.desired);
    } else if (item.desired) list[at] = item.desired;
    else list.splice(at, 1);
  }
  return documentOf(subTabs.flatMap((t) => lists[t]));
}

// An entry described for the review: its from and to (or phrase and text) or its text, "(off)"
// when switched off; "Deleted" when absent.
export function describeEntry(e: TabEntry | undefined): string {
  if (!e) return 'Deleted';
  return `${fieldsOf(e).join(' → ')}${e.entry.enabled ? '' : ' (off)'}`;
}
