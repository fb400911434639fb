// A saved recording on its way to a transcription job, sent under the key of the command that
// started it: with the settings of its start, or, when those were still loading, with the first
// settings loaded (it waits for them meanwhile); a retry sends an earlier recording again.
import type { NativeCaptureAdapter, SavedCapture } from './captureAdapter';
import type { CapturePhase } from './capturing';
import type { CurrentSession } from './current';
import type { JobTracker } from './jobTracker';

export interface SettingsAnswer {
  language: string;
  loading: boolean;
  options: Record<string, unknown> | null;
}

const copy = <T>(value: T): T => structuredClone(value);

export class Submissions {
  private settingsInUse: SettingsAnswer | null = null;
  private autoKey: string | null = null;
  private readonly waitingForSettings = new Map<string, { key: string; metadata?: SavedCapture }>();
  private readonly submitting = new Set<string>();

  // `settle` tells that a session needs nothing more.
  constructor(
    private readonly capture: NativeCaptureAdapter,
    private readonly jobs: JobTracker,
    private readonly session: CurrentSession,
    private readonly capturing: CapturePhase,
    private readonly settle: (id: string) => void,
  ) {}

  // The settings the current session started (or was last retried) with.
  get settings(): SettingsAnswer | null {
    return this.settingsInUse;
  }

  get busy(): boolean {
    return this.submitting.size > 0;
  }

  has(id: string): boolean {
    return this.submitting.has(id);
  }

  // A new session, to be submitted under `key` once its recording is saved.
  begin(id: string, key: string, settings: SettingsAnswer): void {
    this.settingsInUse = copy(settings);
    if (this.settingsInUse.loading) this.waitingForSettings.set(id, { key });
    this.autoKey = key;
  }

  // The session ended before its settings arrived: nothing waits for them any more.
  stopWaiting(id: string): void {
    this.waitingForSettings.delete(id);
  }

  // A canceled session is no longer being submitted.
  drop(id: string): void {
    this.submitting.delete(id);
  }

  // A saved recording of this session that is still to be submitted.
  willSubmit(id: string | null): boolean {
    return (
      id !== null && (this.submitting.has(id) || (id === this.session.liveSession && (this.settingsInUse?.options != null || this.waitingForSettings.has(id))))
    );
  }

  // The session's recording is saved: it is submitted now, or once the settings it waits for arrive.
  saved(id: string, metadata: SavedCapture): void {
    const waiting = this.waitingForSettings.get(id);
    if (waiting) {
      waiting.metadata = metadata;
      this.submitting.add(id);
    } else if (this.settingsInUse?.options) {
      void this.submit(metadata, this.autoKey!, this.settingsInUse);
    }
  }

  settingsLoaded(answer: SettingsAnswer): void {
    if (answer.loading) return;
    for (const [id, entry] of [...this.waitingForSettings]) {
      this.waitingForSettings.delete(id);
      if (id === this.session.id && !this.session.canceled) {
        this.settingsInUse = copy(answer);
        if (this.session.state === 'capturing') this.capturing.startPreview(id, answer.options);
      }
      if (!entry.metadata) continue;
      if (answer.options) {
        void this.submit(entry.metadata, entry.key, answer);
      } else {
        this.submitting.delete(id);
        this.settle(id);
        if (id === this.session.id && this.session.state === 'saved') this.session.publish('saved', {});
      }
    }
  }

  // The saved recording `id` sent again under `key`; a retried session is never pasted.
  retry(id: string, key: string, settings: SettingsAnswer): void {
    this.waitingForSettings.delete(id);
    this.settingsInUse = copy(settings);
    this.submitting.add(id);
    void this.resubmit(id, key, this.session.begin(null));
  }

  private async resubmit(id: string, key: string, generation: number): Promise<void> {
    try {
      const recording = await this.capture.store.get(id);
      if (this.session.generation !== generation) return;
      if (!recording || recording.byte_length <= 0) {
        this.session.publish('error', { session_id: id, job_id: null, audio_saved: false, error_code: 'audio_missing' }, true);
        return;
      }
      this.session.publish('saved', { session_id: id, job_id: null, audio_saved: true }, true);
      await this.submit(recording, key, this.settingsInUse!);
    } catch {
      if (this.session.generation === generation)
        this.session.publish('error', { session_id: id, job_id: null, audio_saved: false, error_code: 'storage_failed' }, true);
    } finally {
      this.submitting.delete(id);
    }
  }

  private async submit(metadata: SavedCapture, key: string, settings: SettingsAnswer): Promise<void> {
    const id = metadata.id;
    this.submitting.add(id);
    try {
      await this.jobs.run(metadata, settings.options ? copy(settings.options) : null, () => this.capture.exportRecording(id), key);
    } catch {
      // The tracker reports its own failures.
    } finally {
      this.submitting.delete(id);
    }
  }
}
