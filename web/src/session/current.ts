// The session the owner is on now, as its phases share it: the published state, which run of the
// session is current (each start or retry begins a new one, so the late answers of an older run are
// dropped), whether it was canceled or is to be discarded, and the live session, the one whose text
// is pasted (a retried one is not).
import type { SessionSnapshot, SessionState } from './messages';
import { SessionSnapshots } from './snapshots';

export class CurrentSession {
  readonly snapshots: SessionSnapshots;
  generation = 0;
  canceled = false;
  discarding = false;
  liveSession: string | null = null;

  // `stillSaving` tells whether the session's saved recording is still to be submitted; `onFail`
  // hears of a session that failed before its settings arrived.
  constructor(
    stillSaving: (id: string | null) => boolean,
    private readonly onFail: (id: string) => void,
  ) {
    this.snapshots = new SessionSnapshots((c) => !this.canceled && stillSaving(c.session_id));
  }

  get snapshot(): SessionSnapshot {
    return this.snapshots.current;
  }

  get id(): string | null {
    return this.snapshots.current.session_id;
  }

  get state(): SessionState {
    return this.snapshots.current.state;
  }

  // A new run of session `live` (null for one that is not pasted); returns its generation.
  begin(live: string | null): number {
    this.generation += 1;
    this.canceled = this.discarding = false;
    this.liveSession = live;
    return this.generation;
  }

  isCurrent(id: string, generation: number): boolean {
    return this.id === id && this.generation === generation;
  }

  publish(state: SessionState, changes: Partial<SessionSnapshot>, forced = false, quiet = false): void {
    this.snapshots.publish(state, changes, forced, quiet);
  }

  fail(code: string, audioSaved = this.snapshot.audio_saved): void {
    if (this.id) this.onFail(this.id);
    this.publish('error', { error_code: code, audio_saved: audioSaved }, true);
  }
}
