// The shortcut keys as the pages show them, and the dialog that captures a new shortcut.
import { useEffect, useRef, useState } from 'react';
import { callCommand, isDesktopHost, listenEvent } from '../bridge';
import { chordConflict, chordProblem, chordState, chordText, displayKeys, type ChordState } from '../page/labels';
import { textAt } from '../decode';
import { DialogFooter } from '../ui/blocks';

export const defaultShortcuts = { recording: 'Ctrl+Shift+F9', cancel: 'Ctrl+Shift+F10' } as const;

export function KeyCaps({ chord, held }: { chord: string; held?: boolean }) {
  const keys = displayKeys(chord);
  return (
    // A chord reads left to right in either window direction, as Home's does.
    <span className={`key-caps${held ? ' held' : ''}`} role="group" aria-label={keys.join('+')} dir="ltr">
      {keys.map((k, i) => (
        <span key={`${k}-${i}`}>
          {i > 0 && <i aria-hidden="true">+</i>}
          <kbd>{k}</kbd>
        </span>
      ))}
    </span>
  );
}

// A shortcut's keys and its button that opens the capture dialog.
export function ChordWithChange({ chord, label, disabled, onChange }: { chord: string; label: string; disabled: boolean; onChange: () => void }) {
  return (
    <>
      <KeyCaps chord={chord} />
      <button type="button" className="button small" disabled={disabled} aria-label={label} onClick={onChange}>
        Change…
      </button>
    </>
  );
}

const empty: ChordState = { ctrl: false, alt: false, shift: false, meta: false, key: null };

export function ShortcutCaptureDialog({
  title,
  current,
  otherChord,
  otherLabel,
  onCommit,
  onCancel,
  onReset,
}: {
  title: string;
  current: string;
  otherChord: string;
  otherLabel: string;
  onCommit: (chord: string) => void;
  onCancel: () => void;
  onReset: () => void;
}) {
  const [shown, setShown] = useState<ChordState>(empty);
  const [message, setMessage] = useState<string | null>(null);
  const pending = useRef<string | null>(null);
  const held = useRef<ChordState>(empty);
  // A function key the shell reported with Ctrl+Alt: held for as long as Ctrl and Alt are.
  const consoleKey = useRef<string | null>(null);
  const handlers = useRef({ onCommit, onCancel });
  handlers.current = { onCommit, onCancel };

  useEffect(() => {
    if (isDesktopHost())
      void callCommand('shortcut_capture', { active: true }).catch(() => setMessage('Could not enable shortcut capture. Close this dialog and try again.'));
    const consider = (state: ChordState) => {
      held.current = state;
      setShown(state);
      let problem = chordProblem(state);
      const text = problem ? null : chordText(state);
      if (text) problem = chordConflict(otherChord, text, otherLabel);
      setMessage(problem);
      pending.current = problem ? null : text;
    };
    const down = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape' && !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey) return handlers.current.onCancel();
      if (event.repeat) return;
      const state = chordState(event);
      // The shell's report may come before the page's own Ctrl or Alt press.
      if (state.key === null && consoleKey.current) state.key = consoleKey.current;
      consider(state);
    };
    const up = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (pending.current) {
        const chord = pending.current;
        pending.current = null;
        handlers.current.onCommit(chord);
        return;
      }
      // The key let go no longer counts, whatever the event's modifier state says about the moment before.
      const gone = chordState(event);
      const next = { ...gone, key: held.current.key === gone.key ? null : held.current.key };
      if (/^(Control|Alt)/.test(event.code)) {
        if (next.key === consoleKey.current) next.key = null;
        consoleKey.current = null;
      }
      if (/^Control/.test(event.code)) next.ctrl = false;
      else if (/^Alt/.test(event.code)) next.alt = false;
      else if (/^Shift/.test(event.code)) next.shift = false;
      else if (/^(Meta|OS)/.test(event.code)) next.meta = false;
      held.current = next;
      setShown(next);
    };
    const blur = () => handlers.current.onCancel();
    // A function key with Ctrl+Alt never reaches the page (the X server keeps it for switching
    // consoles); the shell reports it from its keyboard observer so that the dialog can say so.
    const unseen = listenEvent('quorin-capture-key', (payload) => {
      const key = textAt(payload, 'key');
      if (key === undefined) return;
      consoleKey.current = key;
      consider({ ...held.current, ctrl: true, alt: true, shift: false, key });
    });
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', blur);
      void unseen.then(
        (off) => off(),
        () => {},
      );
      if (isDesktopHost()) void callCommand('shortcut_capture', { active: false }).catch(() => {});
    };
  }, [otherChord, otherLabel]);

  const keys = displayKeys(shown);
  const complete = chordText(shown) !== null;
  return (
    <div className="dialog-backdrop">
      <div className="dialog capture-dialog" role="dialog" aria-modal="true" aria-label={`Set the ${title} shortcut`}>
        <h2>Press the keys you want to use.</h2>
        <p>Release to save. Currently {current || 'none'}.</p>
        <p className="capture-slot" aria-live="polite">
          {keys.length === 0 ? (
            'Waiting for a combination…'
          ) : (
            <>
              <KeyCaps chord={keys.join('+')} />
              {!complete && ' + waiting for a key…'}
            </>
          )}
        </p>
        <DialogFooter error={message} onCancel={onCancel}>
          <button type="button" className="button" onClick={onReset}>
            Reset to default
          </button>
        </DialogFooter>
      </div>
    </div>
  );
}
