// The session's published state: each change checked and numbered, and told to the listeners.
// Readers get one frozen object per state, the same until the state changes.
import { canTransition, newIdentifier, validateSessionMessage, type SessionLevel, type SessionSnapshot, type SessionState } from './messages';
import { Signal } from './signal';

export type SessionMessage = SessionSnapshot | SessionLevel;

export class SessionSnapshots {
  readonly messages = new Signal<[SessionMessage]>();
  private state: SessionSnapshot = Object.freeze({
    version: 1,
    kind: 'snapshot',
    epoch: newIdentifier(),
    revision: 0,
    session_id: null,
    job_id: null,
    state: 'idle',
    audio_saved: false,
    error_code: null,
  });
  private shown: { from: SessionSnapshot; saving: boolean; value: SessionSnapshot } | null = null;

  // `stillSaving` tells whether a saved recording is still to be submitted: it is shown as saving.
  constructor(private readonly stillSaving: (snapshot: SessionSnapshot) => boolean) {}

  get current(): SessionSnapshot {
    return this.state;
  }

  get presented(): SessionSnapshot {
    const from = this.state;
    const saving = from.state === 'saved' && this.stillSaving(from);
    if (this.shown?.from !== from || this.shown.saving !== saving)
      this.shown = { from, saving, value: saving ? Object.freeze({ ...from, state: 'saving' }) : from };
    return this.shown.value;
  }

  // The state a loaded page starts from, told to nobody.
  restore(changes: Partial<SessionSnapshot>): void {
    this.state = Object.freeze({ ...this.state, ...changes });
  }

  publish(state: SessionState, changes: Partial<SessionSnapshot>, forced = false, quiet = false): void {
    const current = this.state;
    if (!forced && !canTransition(current.state, state)) throw new Error('invalid_transition');
    const next: SessionSnapshot = {
      ...current,
      ...changes,
      state,
      revision: quiet ? current.revision : current.revision + 1,
      error_code: state === 'error' ? (changes.error_code ?? 'capture_failed') : null,
    };
    if (!(state === 'queued' || state === 'transcribing') || changes.progress == null) delete next.progress;
    validateSessionMessage(JSON.stringify(next));
    this.state = Object.freeze(next);
    if (!quiet) this.messages.tell(this.presented);
  }

  // The current state again, to a listener that asked for it.
  repeat(): void {
    this.messages.tell(this.presented);
  }

  // A level of the capture now under way; false when the shell measured it wrongly.
  level(sequence: number, rms: number, peak: number): boolean {
    const current = this.state;
    const level: SessionLevel = Object.freeze({
      version: 1,
      kind: 'level',
      epoch: current.epoch,
      revision: current.revision,
      session_id: current.session_id!,
      sequence,
      rms,
      peak,
    });
    try {
      validateSessionMessage(JSON.stringify(level));
    } catch {
      return false;
    }
    this.messages.tell(level);
    return true;
  }
}
