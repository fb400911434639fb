// The dictation's flow as the Home surface shows it, from the session owner's snapshots, and the
// microphone level history.
import type { SessionSnapshot } from '../session/messages';
import type { FlowName } from './dock';

let liveSession: string | null = null;

// The page-wide live session survives re-mounting of Home.
export function noteLiveSession(snapshot: SessionSnapshot): void {
  if (snapshot.state === 'requesting' || snapshot.state === 'capturing') liveSession = snapshot.session_id;
}

export function flowOf(snapshot: SessionSnapshot, live: string | null = liveSession): FlowName {
  if (!snapshot.session_id || snapshot.session_id !== live) return 'idle';
  switch (snapshot.state) {
    case 'requesting':
      return 'opening';
    case 'capturing':
      return 'recording';
    case 'saving':
    case 'queued':
      return 'transcribing';
    case 'transcribing':
      return snapshot.progress === 'processing_text' ? 'processing' : 'transcribing';
    case 'success':
    case 'saved':
      return 'done';
    case 'error':
      return 'failed';
    default:
      return 'idle';
  }
}

export const levelCount = 56;
export const dockLevels = 24;
export const levelSilenceMs = 400;
export const idleAfterMs = 4500;
export const freshMs = 2400;

export function levelValue(rms: number): number {
  if (!Number.isFinite(rms) || rms <= 0) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(rms) + 60) / 60));
}

export const silentLevels = () => Array.from({ length: levelCount }, () => 0);
