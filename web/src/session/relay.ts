// Connects the session owner to the shell: commands in, snapshots, levels, waiting counts and
// refusals out, and a clean drain on quit or when the relay itself breaks.
import { callCommand, listenEvent } from '../bridge';
import { validateSessionMessage, type SessionMessage, type SessionSnapshot } from './messages';
import type { SessionOwner } from './owner';

declare global {
  var quorinDesktopSnapshot: (() => SessionSnapshot) | undefined;
  var quorinDesktopTranscriptionReady: (() => boolean) | undefined;
}

const ignore = () => {};

export async function installShellRelay(owner: SessionOwner): Promise<() => void> {
  const drain = () => void owner.stopAndDrain();
  // Commands are handled in arrival order; a start answered later still reports its refusal.
  let queue: Promise<void> = Promise.resolve();
  const onCommand = (payload: unknown) => {
    let text: string;
    let command: SessionMessage;
    try {
      text = JSON.stringify(payload);
      command = validateSessionMessage(text);
    } catch {
      drain();
      return;
    }
    if (command.kind !== 'command') return;
    queue = queue.then(async () => {
      try {
        const ack = await owner.dispatch(text);
        // A start always names its session.
        if (command.action === 'start' && command.session_id !== null && ack.outcome === 'rejected')
          await callCommand('session_refused', { sessionId: command.session_id, code: ack.error_code }).catch(ignore);
      } catch {
        drain();
      }
    });
  };
  const offOwner = owner.subscribe((message) => {
    callCommand('session_event', { message }).catch(drain);
  });
  let lastWaiting = 0;
  const offWaiting = owner.subscribeWaiting(() => {
    const count = owner.waiting;
    if (count === lastWaiting) return;
    lastWaiting = count;
    callCommand('session_waiting', { count }).catch(ignore);
  });
  const offCommand = await listenEvent('quorin-command', onCommand).catch(() => ignore);
  callCommand('session_event', { message: owner.snapshot }).catch(drain);
  const offQuit = await listenEvent('quorin-quit', () => {
    void owner
      .stopAndDrain()
      .catch(ignore)
      .then(() => callCommand('quit_ready'))
      .catch(ignore);
  }).catch(() => ignore);
  globalThis.quorinDesktopSnapshot = () => owner.snapshot;
  globalThis.quorinDesktopTranscriptionReady = () => owner.transcriptionReady;
  return () => {
    offOwner();
    offWaiting();
    offCommand();
    offQuit();
    delete globalThis.quorinDesktopSnapshot;
    delete globalThis.quorinDesktopTranscriptionReady;
  };
}
