// The page's recorder over the shell's native capture: the shell records and stores the audio;
// the page starts and stops it, follows its status (pushed and polled) and reads its levels.
import { callCommand, failureText, listenEvent } from '../bridge';
import { idSegment, serviceFetch } from '../service/client';
import { newIdentifier } from './messages';
import { readOrNothing } from '../decode';
import { recorderStatus, type RecorderStatus, type SavedCapture } from '../replies';
import { Signal } from './signal';

export type CaptureState = 'idle' | 'requesting' | 'recording' | 'stopping';

export interface CaptureSnapshot {
  state: CaptureState;
  error: string | null;
  elapsed: number;
  savedBytes?: number;
  listening?: boolean;
  recordingId?: string;
}

export type { RecorderStatus, SavedCapture } from '../replies';

export const NativeCaptureStore = {
  create(): Promise<never> {
    return Promise.reject(new Error('Native capture owns creation.'));
  },
  append(): Promise<never> {
    return Promise.reject(new Error('Native capture owns audio writes.'));
  },
  finish(): Promise<never> {
    return Promise.reject(new Error('Native capture owns finalization.'));
  },
  get(id: string): Promise<SavedCapture | null> {
    return callCommand('capture_get', { id });
  },
  list(): Promise<SavedCapture[]> {
    return callCommand('capture_list');
  },
  async export(id: string): Promise<Blob> {
    const reply = await serviceFetch(`/native/audio/${idSegment(id, 'recording ID')}`);
    if (!reply.ok) throw new Error('Saved audio unavailable.');
    return reply.blob();
  },
  async delete(id: string): Promise<void> {
    await callCommand('capture_delete', { id });
  },
};

const startFailureText = 'Cannot start the native microphone. Check system permissions, input device and disk space.';
const finalSaveText = 'Native capture could not confirm its final save. Relaunch Velloran Dictate to recover retained audio.';
export const pollPeriodMs = 100;

export class NativeCaptureAdapter {
  readonly supported = true;
  readonly activeStream = null;
  readonly store = NativeCaptureStore;
  private current: CaptureSnapshot = { state: 'idle', error: null, elapsed: 0 };
  private activeId: string | null = null;
  private levelSequence = -1;
  private stopRequested = false;
  private opening = false;
  private pendingStart: Promise<void> | null = null;
  private pendingStop: Promise<SavedCapture | null | undefined> | null = null;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private subscription: Promise<void> | null = null;
  private unlisten: (() => void) | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly levelListeners = new Set<(rms: number, peak: number) => void>();
  private readonly deleted = new Signal<[string]>();
  private readonly discarding = new Set<string>();

  get snapshot(): CaptureSnapshot {
    return this.current;
  }

  get elapsed(): number {
    return this.current.elapsed;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Told of every recording deleted through this recorder, whoever asked (a discard among them).
  subscribeDeleted(listener: (id: string) => void): () => void {
    return this.deleted.subscribe(listener);
  }

  subscribeLevel(listener: (rms: number, peak: number) => void): () => void {
    this.levelListeners.add(listener);
    return () => this.levelListeners.delete(listener);
  }

  start(language: string, id: string = newIdentifier()): Promise<void> {
    if (this.current.state !== 'idle') return Promise.resolve();
    this.stopRequested = false;
    this.activeId = id;
    this.levelSequence = -1;
    this.opening = true;
    this.publish({ state: 'requesting', error: null, elapsed: 0, savedBytes: 0, listening: false });
    const run = async () => {
      try {
        await this.ensureSubscription();
        let status: RecorderStatus;
        try {
          status = await callCommand('capture_start', { id, language });
        } finally {
          this.opening = false;
        }
        if (this.stopRequested) {
          this.apply(await callCommand('capture_stop', { transcribe: false }));
          return;
        }
        this.apply(status);
        this.schedulePoll();
      } catch (error) {
        this.opening = false;
        this.publish({ state: 'idle', error: failureText(error, startFailureText), elapsed: 0 });
      }
    };
    const started = run().finally(() => {
      if (this.pendingStart === started) this.pendingStart = null;
    });
    this.pendingStart = started;
    return started;
  }

  // Takes over the dictation an earlier page of this window left (it went away mid-dictation or
  // before it handed the stopped recording on): resolves with its id and whether the shell still
  // records it, or null when there is none.
  async adopt(): Promise<{ id: string; recording: boolean } | null> {
    if (this.current.state !== 'idle') return null;
    // A recorder that cannot answer records nothing to take over.
    const status = await callCommand('capture_status').catch(() => null);
    if (!status?.id || this.current.state !== 'idle') return null;
    if (!status.active) return status.carried === true ? { id: status.id, recording: false } : null;
    this.stopRequested = false;
    this.activeId = status.id;
    this.levelSequence = -1;
    await this.ensureSubscription();
    this.apply(status);
    this.schedulePoll();
    return { id: status.id, recording: true };
  }

  stop(): void {
    void this.stopAndDrain(false);
  }

  // Resolves with the saved recording as the stop answered it; undefined when the stop did not
  // say, so the store must be asked.
  stopAndDrain(transcribe: boolean): Promise<SavedCapture | null | undefined> {
    if (this.pendingStop) return this.pendingStop;
    this.stopRequested = true;
    this.cancelPoll();
    const run = async () => {
      if (this.pendingStart) await this.pendingStart;
      if (this.current.state === 'idle') return undefined;
      const id = this.activeId;
      this.publish({ ...this.current, state: 'stopping' });
      try {
        const answer = await callCommand('capture_stop', { transcribe });
        this.apply(answer);
        return answer.id === id ? answer.recording : undefined;
      } catch {
        this.publish({ ...this.current, state: 'idle', error: finalSaveText });
        return undefined;
      }
    };
    const stopping = run().finally(() => {
      this.pendingStop = null;
    });
    this.pendingStop = stopping;
    return stopping;
  }

  list(): Promise<SavedCapture[]> {
    return this.store.list();
  }

  exportRecording(id: string): Promise<Blob> {
    return this.store.export(id);
  }

  async deleteRecording(id: string): Promise<void> {
    if (this.current.state !== 'idle' && id === this.activeId) throw new Error('Stop recording first.');
    await this.store.delete(id);
    this.discarding.delete(id);
    this.deleted.tell(id);
  }

  // A discarded dictation's recording, from the discard until it is deleted (or kept after all):
  // the history never shows it as saved audio meanwhile.
  setDiscarding(id: string, on: boolean): void {
    if (on === this.discarding.has(id)) return;
    if (on) this.discarding.add(id);
    else this.discarding.delete(id);
    this.publish({ ...this.current });
  }

  isDiscarding(id: string): boolean {
    return this.discarding.has(id);
  }

  get discardingAny(): boolean {
    return this.discarding.size > 0;
  }

  private publish(next: CaptureSnapshot): void {
    this.current = next;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error(error);
      }
    }
  }

  private apply(status: RecorderStatus): void {
    this.publish({
      state: status.active ? 'recording' : 'idle',
      error: status.error ?? null,
      elapsed: status.elapsed,
      savedBytes: status.saved_bytes,
      listening: status.active && status.listening !== false,
      recordingId: status.id ?? undefined,
    });
    const sequence = status.level_sequence;
    if (status.active && sequence > 0 && sequence > this.levelSequence) {
      this.levelSequence = sequence;
      for (const listener of [...this.levelListeners]) listener(status.rms, status.peak);
    }
  }

  private ensureSubscription(): Promise<void> {
    this.subscription ??= listenEvent('quorin-capture-status', (payload) => {
      const status = readOrNothing(recorderStatus, payload);
      if (this.stopRequested || this.opening || this.activeId === null || status?.id !== this.activeId) return;
      this.apply(status);
    }).then(
      (unlisten) => {
        this.unlisten = unlisten;
      },
      () => {
        // Polling still carries the status.
      },
    );
    return this.subscription;
  }

  private schedulePoll(): void {
    if (this.current.state !== 'recording' || this.stopRequested) return;
    const id = this.activeId;
    this.pollTimer = setTimeout(async () => {
      this.pollTimer = null;
      try {
        const status = await callCommand('capture_status');
        if (this.stopRequested || this.activeId !== id || status.id !== id) return;
        this.apply(status);
        this.schedulePoll();
      } catch {
        if (this.activeId === id && !this.stopRequested) await this.stopAndDrain(false);
      }
    }, pollPeriodMs);
  }

  private cancelPoll(): void {
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  dispose(): void {
    this.cancelPoll();
    this.unlisten?.();
    this.listeners.clear();
    this.levelListeners.clear();
    this.deleted.clear();
  }
}

export function recordingFileName(capture: Pick<SavedCapture, 'created_at_ms' | 'mime_type'>): string {
  const time = new Date(capture.created_at_ms).toISOString().replace(/[:.]/g, '-');
  const type = capture.mime_type;
  const extension = type.includes('wav') ? 'wav' : type.includes('mp4') ? 'm4a' : type.includes('ogg') ? 'ogg' : 'webm';
  return `velloran-dictate-${time}.${extension}`;
}
