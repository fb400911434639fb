// The dictionary as the page edits it: read with its version, saved at once (typed edits after a
// short pause) against the version last read, so that a dictionary changed elsewhere meanwhile is
// never overwritten: the draft is kept as a conflict for the user to review.
import { subscribe } from '../bridge';
import { textAt } from '../decode';
import { VocabularyConflict } from '../service/client';
import type { VocabularyDocument } from '../vocabulary';
import {
  entriesOf,
  fieldsOf,
  subTabs,
  tagged,
  typingSaveMs,
  validateDictionaryEntry,
  withEntries,
  withoutEntry,
  type Entry,
  type SubTab,
  type TabEntry,
} from './entries';

export interface DictionaryApi {
  loadVersioned(): Promise<{ document: VocabularyDocument; version?: string }>;
  saveIf(document: VocabularyDocument, version?: string): Promise<{ document: VocabularyDocument; version?: string }>;
}

export interface Conflict {
  base: VocabularyDocument;
  draft: VocabularyDocument;
}

export interface DictionaryEvents {
  onSaved?: (document: VocabularyDocument) => void;
  // A fresh read replaced what was shown.
  onLoaded: () => void;
  // A save met a newer dictionary: the draft became a conflict.
  onConflict: () => void;
  // The user is in the middle of something a reload would lose.
  userBusy: boolean;
}

// What the view shows; a new object whenever any of it changes.
export interface DictionaryState {
  doc: VocabularyDocument | null;
  loading: boolean;
  loadFailed: boolean;
  saving: boolean;
  savedMark: boolean;
  error: string | null;
  conflict: Conflict | null;
  // Counts the times every row was numbered afresh.
  renumbered: number;
}

// Kept per vocabulary client for the page's life, so a conflict survives leaving the section.
const conflicts = new WeakMap<DictionaryApi, Conflict>();

type RowIds = Record<SubTab, number[]>;

const saveFailed = 'Could not save. Your edits are still here; try again.';

export class DictionaryStore {
  private state: DictionaryState;
  private readonly listeners = new Set<() => void>();
  // The document as last changed, before the view has caught up with it.
  private latest: VocabularyDocument | null = null;
  private pending: VocabularyDocument | null = null;
  private base: VocabularyDocument | null = null;
  private version: string | undefined = undefined;
  private running = false;
  private rows: RowIds = { words: [], corrections: [], snippets: [] };
  private nextRow = 1;
  private typing: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly api: DictionaryApi,
    // Read at each use: the page's handlers change with every render.
    private readonly events: () => DictionaryEvents,
  ) {
    this.state = {
      doc: null,
      loading: true,
      loadFailed: false,
      saving: false,
      savedMark: false,
      error: null,
      conflict: conflicts.get(api) ?? null,
      renumbered: 0,
    };
  }

  readonly snapshot = (): DictionaryState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  current(): VocabularyDocument | null {
    return this.latest;
  }

  readonly load = async (): Promise<void> => {
    this.update({ loading: true });
    try {
      const answer = await this.api.loadVersioned();
      this.renumber(answer.document);
      this.show(answer.document);
      this.base = answer.document;
      this.version = answer.version;
      this.pending = null;
      this.update({ error: null, savedMark: false });
      this.events().onLoaded();
      this.update({ loadFailed: false });
    } catch {
      this.update({ loadFailed: true });
    } finally {
      this.update({ loading: false });
    }
  };

  // One save at a time; a change made meanwhile is saved by the same run right after.
  readonly runSave = async (): Promise<void> => {
    if (this.running) return;
    this.running = true;
    this.update({ saving: true });
    try {
      while (this.pending) {
        const sending = this.pending;
        const noted: RowIds = { words: [...this.rows.words], corrections: [...this.rows.corrections], snippets: [...this.rows.snippets] };
        let answer: { document: VocabularyDocument; version?: string };
        try {
          answer = await this.api.saveIf(sending, this.version);
        } catch (failure) {
          if (failure instanceof VocabularyConflict) {
            this.setConflict({ base: this.base ?? sending, draft: this.pending ?? sending });
            this.pending = null;
            this.events().onConflict();
            void this.load();
          } else this.update({ error: failure instanceof Error && failure.message ? failure.message : saveFailed });
          return;
        }
        this.version = answer.version;
        if (this.pending === sending) {
          this.pending = null;
          this.show(answer.document);
        } else {
          // Entries added meanwhile take the ids the service just gave them, so they are not added twice.
          let next = this.pending!;
          for (const t of subTabs) {
            const sent = entriesOf(sending, t);
            const got = entriesOf(answer.document, t);
            const list = [...entriesOf(next, t)];
            noted[t].forEach((row, i) => {
              const at = this.rows[t].indexOf(row);
              if (at >= 0 && !sent[i]?.id && got[i]?.id && !list[at]?.id) list[at] = { ...list[at], id: got[i].id };
            });
            next = withEntries(next, t, list);
          }
          this.pending = next;
          this.show(next);
        }
        this.base = answer.document;
        this.setConflict(null);
        this.update({ error: null, savedMark: true });
        this.events().onSaved?.(answer.document);
      }
    } finally {
      this.running = false;
      this.update({ saving: false });
    }
  };

  // Typed edits are saved after a pause; an edit that has a problem waits for its row to be finished.
  readonly change = (next: VocabularyDocument, typed: 'typed' | 'held' | false = false): void => {
    this.show(next);
    this.pending = next;
    this.update({ savedMark: false });
    if (this.typing) clearTimeout(this.typing);
    this.typing = null;
    if (typed === 'typed') this.typing = setTimeout(() => void this.runSave(), typingSaveMs);
    else if (!typed) void this.runSave();
  };

  readonly setConflict = (c: Conflict | null): void => {
    if (c) conflicts.set(this.api, c);
    else conflicts.delete(this.api);
    this.update({ conflict: c });
  };

  // Leaving the page saves what is still pending.
  leave(): void {
    if (this.typing) clearTimeout(this.typing);
    const left = this.pending;
    if (left && !this.running)
      this.api.saveIf(left, this.version).then(
        (a) => this.events().onSaved?.(a.document),
        () => {},
      );
  }

  // Synchronised or imported changes reload the page when nothing of the user's is in flight.
  followSync(): () => void {
    return subscribe('quorin-sync', (payload) => {
      const kind = textAt(payload, 'kind');
      if (kind === 'applied' && !this.pending && !this.running && !this.events().userBusy) void this.load();
    });
  }

  // Row identities stay with their entries while a list changes; a list whose length no longer
  // matches gets new ones.
  readonly rowIds = (d: VocabularyDocument, t: SubTab): number[] => {
    const n = entriesOf(d, t).length;
    if (this.rows[t].length !== n) this.rows[t] = this.fresh(n);
    return this.rows[t];
  };

  // Entry changes that keep each row's identity with its entry.
  removeEntry(t: SubTab, index: number): { row: number; entry: TabEntry } | null {
    const d = this.latest;
    if (!d) return null;
    const ids = this.rowIds(d, t);
    const entry = tagged(d, t)[index];
    const row = ids[index];
    this.rows[t] = ids.filter((_, i) => i !== index);
    this.change(withoutEntry(d, t, index));
    return { row, entry };
  }

  restoreEntry(t: SubTab, index: number, entry: TabEntry, row: number): boolean {
    const d = this.latest;
    if (!d) return false;
    const list = [...entriesOf(d, t)];
    const at = Math.min(index, list.length);
    list.splice(at, 0, entry.entry);
    const ids = [...this.rowIds(d, t)];
    ids.splice(at, 0, row);
    this.rows[t] = ids;
    this.change(withEntries(d, t, list));
    return true;
  }

  appendEntry(t: SubTab, entry: Entry): void {
    const d = this.latest;
    if (!d) return;
    this.rows[t] = [...this.rowIds(d, t), this.nextRow++];
    this.change(withEntries(d, t, [...entriesOf(d, t), entry]));
  }

  // A row left with a problem goes back to its last entry without one; otherwise what was held is saved.
  finishRow(t: SubTab, row: number, before: TabEntry): void {
    const d = this.latest;
    if (!d) return;
    const index = this.rows[t].indexOf(row);
    const entry = tagged(d, t)[index];
    if (entry === undefined) return;
    const [first, second] = fieldsOf(entry);
    if (validateDictionaryEntry(t, withoutEntry(d, t, index), first, second ?? '') !== null) {
      const list = [...entriesOf(d, t)];
      list[index] = before.entry;
      this.change(withEntries(d, t, list));
    } else if (this.pending) this.change(this.pending);
  }

  replaceAll(next: VocabularyDocument): void {
    this.renumber(next);
    this.change(next);
  }

  private fresh(n: number): number[] {
    return Array.from({ length: n }, () => this.nextRow++);
  }

  private renumber(d: VocabularyDocument): void {
    this.rows = { words: this.fresh(d.hints.length), corrections: this.fresh(d.corrections.length), snippets: this.fresh(d.snippets.length) };
    this.update({ renumbered: this.state.renumbered + 1 });
  }

  private show(d: VocabularyDocument): void {
    this.latest = d;
    this.update({ doc: d });
  }

  private update(change: Partial<DictionaryState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
