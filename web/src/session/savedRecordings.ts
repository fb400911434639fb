// The saved recordings the main window lists, over the owner's capture adapter: refreshed whole
// or one capture at a time, newest first, with the newest one holding audio ready to play.
import type { CaptureState, NativeCaptureAdapter, SavedCapture } from './captureAdapter';
import type { SessionAck } from './messages';

export interface RecordingRow {
  id: string;
  url: string;
  bytes: number;
  duration: number;
  language: string;
  createdAt: Date;
  metadata: SavedCapture;
  downloaded: boolean;
}

export interface SavedRecordingsState {
  state: CaptureState;
  recordings: RecordingRow[];
  selectedId: string | null;
  error: string | null;
  elapsed: number;
  loading: boolean;
}

const refreshFailed =
  'Could not open browser recording storage. Allow site storage or free space, then restore or retry. Existing saved audio has not been deleted.';
const selectFailed = 'Could not read saved audio. It may be empty, unavailable or removed by the browser. Try restoring the recording list.';
const deleteFailed = 'Could not delete this recording. Stop capture first, then retry deleting.';
export const elapsedRefreshMs = 250;

const newestFirst = (a: RecordingRow, b: RecordingRow) => b.metadata.created_at_ms - a.metadata.created_at_ms;

function sameFields(a: object, b: object): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k as keyof typeof a], b[k as keyof typeof b]));
}

export class SavedRecordingsList {
  private rows: RecordingRow[] = [];
  private selectedId: string | null = null;
  private ownError: string | null = null;
  private elapsed = 0;
  private refreshes = 0;
  private selection = 0;
  // Single refreshes that finished while a full one was in flight: id → capture or null (gone).
  private lateSingles: Map<string, SavedCapture | null> | null = null;
  // Deleted in this page life (ids are never reused): a read that started before the deletion
  // must not bring the row back.
  private readonly gone = new Set<string>();
  private adapterState: CaptureState;
  private ticker: ReturnType<typeof setInterval> | null = null;
  private current: SavedRecordingsState;
  private readonly listeners = new Set<() => void>();
  private readonly offAdapter: () => void;
  private readonly offDeleted: () => void;
  private readonly guardLeave = (event: Event) => event.preventDefault();

  constructor(
    private readonly adapter: NativeCaptureAdapter,
    readonly recorder: { start: () => Promise<SessionAck>; stop: () => Promise<SessionAck> },
  ) {
    this.adapterState = adapter.snapshot.state;
    this.current = this.compute();
    this.offAdapter = adapter.subscribe(() => this.onAdapter());
    this.offDeleted = adapter.subscribeDeleted((id) => this.forget(id));
    this.onAdapter();
    void this.restore();
  }

  readonly supported = true;
  readonly stream = null;

  get snapshot(): SavedRecordingsState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  start = () => this.recorder.start();
  stop = () => this.recorder.stop();
  list = () => this.adapter.list();
  exportRecording = (id: string) => this.adapter.exportRecording(id);

  async restore(): Promise<void> {
    this.refreshes += 1;
    const late = new Map<string, SavedCapture | null>();
    this.lateSingles = late;
    this.changed();
    try {
      const listed = await this.adapter.list();
      const byId = new Map(listed.map((c) => [c.id, c]));
      for (const [id, capture] of late) {
        if (capture) byId.set(id, capture);
        else byId.delete(id);
      }
      const captures = [...byId.values()].filter((c) => !this.gone.has(c.id));
      const old = new Map(this.rows.map((r) => [r.id, r]));
      this.rows = captures.map((c) => this.row(c, old.get(c.id))).sort(newestFirst);
      this.ownError = null;
      this.selectFirstWithAudio(captures);
    } catch {
      this.ownError = refreshFailed;
    } finally {
      if (this.lateSingles === late) this.lateSingles = null;
      this.refreshes -= 1;
      this.changed();
    }
  }

  private async refreshOne(id: string): Promise<void> {
    this.refreshes += 1;
    this.changed();
    try {
      const read = await this.adapter.store.get(id);
      const capture = this.gone.has(id) ? null : read;
      this.lateSingles?.set(id, capture);
      const others = this.rows.filter((r) => r.id !== id);
      this.rows = (
        capture
          ? [
              ...others,
              this.row(
                capture,
                this.rows.find((r) => r.id === id),
              ),
            ]
          : others
      ).sort(newestFirst);
      if (capture) this.selectFirstWithAudio([capture]);
    } catch {
      this.ownError = refreshFailed;
    } finally {
      this.refreshes -= 1;
      this.changed();
    }
  }

  async select(id: string): Promise<void> {
    const ticket = ++this.selection;
    this.selectedId = id;
    this.changed();
    try {
      const audio = await this.adapter.exportRecording(id);
      if (audio.size === 0) throw new Error('empty');
      if (ticket !== this.selection || !this.rows.some((r) => r.id === id)) return;
      const url = URL.createObjectURL(audio);
      this.releaseUrls();
      this.rows = this.rows.map((r) => (r.id === id ? { ...r, url } : r));
      this.ownError = null;
    } catch {
      if (ticket === this.selection) this.ownError = selectFailed;
    }
    this.changed();
  }

  async deleteRecording(id: string): Promise<void> {
    try {
      await this.adapter.deleteRecording(id);
    } catch {
      this.ownError = deleteFailed;
      this.changed();
      return;
    }
    await this.restore();
  }

  // A recording deleted by anyone (the user here, or the discard of a cancelled dictation) leaves
  // the list at once.
  private forget(id: string): void {
    this.gone.add(id);
    this.lateSingles?.set(id, null);
    if (this.selectedId === id) {
      this.selection += 1;
      this.releaseUrls();
      this.selectedId = null;
    }
    this.rows = this.rows.filter((r) => r.id !== id);
    this.changed();
  }

  markDownloaded(id: string): void {
    this.rows = this.rows.map((r) => (r.id === id ? { ...r, downloaded: true } : r));
    this.changed();
  }

  dispose(): void {
    this.offAdapter();
    this.offDeleted();
    this.selection += 1;
    this.releaseUrls();
    this.stopTicker();
    this.listeners.clear();
  }

  // A capture that did not change keeps its row, so a refresh of a long history redraws nothing.
  private row(capture: SavedCapture, old: RecordingRow | undefined): RecordingRow {
    const url = capture.id === this.selectedId ? (old?.url ?? '') : '';
    if (old && old.url === url && sameFields(old.metadata, capture)) return old;
    return {
      id: capture.id,
      url,
      bytes: capture.byte_length,
      duration: capture.duration_ms,
      language: capture.input_language,
      createdAt: new Date(capture.created_at_ms),
      metadata: capture,
      downloaded: old?.downloaded ?? false,
    };
  }

  private selectFirstWithAudio(captures: SavedCapture[]): void {
    const first = captures.find((c) => c.byte_length > 0);
    if (first && first.id !== this.selectedId) void this.select(first.id);
  }

  private releaseUrls(): void {
    for (const row of this.rows) if (row.url) URL.revokeObjectURL(row.url);
    this.rows = this.rows.map((r) => (r.url ? { ...r, url: '' } : r));
  }

  private onAdapter(): void {
    const snapshot = this.adapter.snapshot;
    const wasIdle = this.adapterState === 'idle';
    this.adapterState = snapshot.state;
    if (snapshot.state === 'recording') this.startTicker();
    else this.stopTicker();
    if (snapshot.state === 'idle' && !wasIdle) {
      this.elapsed = snapshot.elapsed;
      if (snapshot.recordingId) void this.refreshOne(snapshot.recordingId);
      else void this.restore();
    }
    this.changed();
  }

  // While recording, the elapsed time follows the recorder and leaving the page asks first.
  private startTicker(): void {
    if (this.ticker !== null) return;
    globalThis.addEventListener?.('beforeunload', this.guardLeave);
    this.ticker = setInterval(() => {
      this.elapsed = this.adapter.elapsed;
      this.changed();
    }, elapsedRefreshMs);
  }

  private stopTicker(): void {
    if (this.ticker === null) return;
    globalThis.removeEventListener?.('beforeunload', this.guardLeave);
    clearInterval(this.ticker);
    this.ticker = null;
  }

  private compute(): SavedRecordingsState {
    const a = this.adapter.snapshot;
    return {
      state: a.state === 'recording' && a.listening === false ? 'requesting' : a.state,
      // A discarded dictation's recording is on its way out: never a row, not even for a moment.
      recordings: this.adapter.discardingAny ? this.rows.filter((r) => !this.adapter.isDiscarding(r.id)) : this.rows,
      selectedId: this.selectedId,
      error: a.error ?? this.ownError,
      elapsed: this.elapsed,
      loading: this.refreshes > 0,
    };
  }

  private changed(): void {
    this.current = this.compute();
    for (const listener of [...this.listeners]) listener();
  }
}
