// A session from its start until the recorder stops: the id checked and reserved, the recorder
// opened in the session's language, its levels and live draft passed on while it records, and a
// start given up before the recorder listened.
import type { NativeCaptureAdapter } from './captureAdapter';
import type { CurrentSession } from './current';
import { LivePreview } from './delivery';
import type { SessionState } from './messages';
import type { SettingsAnswer } from './submissions';
import { Signal } from './signal';

export const inCapture = (state: SessionState) => state === 'requesting' || state === 'capturing' || state === 'saving';

export class CapturePhase {
  readonly previewChanged = new Signal();
  private opened = false;
  private levelSequence = 0;
  private previewText = '';
  private readonly previewWorker: LivePreview;
  private readonly unsubscribe: (() => void)[];

  // `settings` are those the session is using; `finish` runs the stop task once the recorder has
  // ended.
  constructor(
    private readonly capture: NativeCaptureAdapter,
    private readonly session: CurrentSession,
    private readonly reserve: (id: string) => Promise<boolean>,
    private readonly settings: () => SettingsAnswer | null,
    private readonly finish: () => void,
  ) {
    this.previewWorker = new LivePreview((text) => {
      this.previewText = text;
      this.previewChanged.tell();
    });
    this.unsubscribe = [capture.subscribe(() => this.onChange()), capture.subscribeLevel((rms, peak) => this.onLevel(rms, peak))];
  }

  // Stops listening to the recorder.
  close(): void {
    for (const off of this.unsubscribe) off();
  }

  get preview(): string {
    return this.previewText;
  }

  // Nothing of the last session's recorder, levels or draft carries over; the caller tells the
  // draft's listeners.
  reset(): void {
    this.opened = false;
    this.levelSequence = 0;
    this.previewText = '';
  }

  async open(id: string, generation: number): Promise<void> {
    try {
      // Both must answer before the recorder starts, but neither needs the other's answer: asked
      // together they cost one round trip of the busy page thread instead of two. An id that
      // already has a recording is refused either way, so reserving it too changes nothing.
      const [existing, reserved] = await Promise.all([this.capture.store.get(id), this.reserve(id)]);
      if (!this.session.isCurrent(id, generation)) return;
      if (existing || !reserved) {
        this.session.fail('session_exists', (existing?.byte_length ?? 0) > 0);
        return;
      }
      await this.capture.start(this.settings()!.language, id);
      if (this.session.id === id && this.capture.snapshot.state === 'idle' && this.session.state === 'requesting') this.session.fail('capture_failed');
    } catch {
      if (this.session.id === id) this.session.fail('storage_failed');
    }
  }

  // A recorder that opened but has not said yet that it listens: a stop now still keeps its audio.
  private warming(): boolean {
    return this.session.state === 'requesting' && this.opened && this.capture.snapshot.state === 'recording';
  }

  endWarming(): void {
    if (this.warming()) this.session.publish('capturing', {});
  }

  // A start given up while the recorder was still being asked.
  abandon(): void {
    this.session.generation += 1;
    this.opened = false;
    this.capture.stop();
    this.session.publish('canceled', {});
  }

  startPreview(id: string, options: Record<string, unknown> | null): void {
    this.previewWorker.start(id, options);
  }

  stopPreview(): void {
    this.previewWorker.stop();
  }

  private onChange(): void {
    const adapter = this.capture.snapshot;
    const state = this.session.state;
    const ended = adapter.state === 'stopping' || adapter.state === 'idle';
    if (adapter.state === 'recording' && state === 'requesting') this.opened = true;
    if (this.opened && ended && state === 'requesting') {
      this.session.publish('capturing', {});
      this.session.publish('saving', {});
      this.finish();
    } else if (adapter.state === 'recording' && state === 'requesting' && adapter.listening !== false) {
      this.session.publish('capturing', {});
      this.startPreview(this.session.id!, this.settings()?.options ?? null);
    } else if (adapter.state === 'recording' && state === 'capturing' && adapter.savedBytes && !this.session.snapshot.audio_saved) {
      this.session.publish('capturing', { audio_saved: true });
    } else if (ended && state === 'capturing') {
      this.session.publish('saving', {});
      this.finish();
    }
  }

  private onLevel(rms: number, peak: number): void {
    if (this.session.state === 'capturing' && this.session.snapshots.level(this.levelSequence + 1, rms, peak)) this.levelSequence += 1;
  }
}
