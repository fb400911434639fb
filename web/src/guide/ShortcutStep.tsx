// The guide's shortcut step: the recording and cancel shortcuts and hold or toggle; where the
// desktop keeps the keys to itself, the commands to bind in its keyboard settings instead.
import { useState } from 'react';
import { Ban } from 'lucide-react';
import { failureText, productName } from '../bridge';
import type { DesktopPreferences, ShortcutDesktop } from '../replies';
import { bindingsLead, desktopBindings, holdsToTalk, shortcutStepNote, shownShortcuts } from '../settings/desktopSupport';
import { BindingList } from '../settings/bindings';
import { reading } from '../settings/desktopSections';
import { SegmentedChoice } from '../ui/blocks';
import { ChordWithChange, defaultShortcuts, ShortcutCaptureDialog } from '../shortcuts/capture';

export function Shortcut({
  preferences,
  preferencesError,
  onPreferences,
  desktop,
}: {
  preferences: DesktopPreferences | null;
  preferencesError: string | null;
  onPreferences: (p: DesktopPreferences) => Promise<void>;
  desktop: ShortcutDesktop | null;
}) {
  const [editing, setEditing] = useState<'recording' | 'cancel' | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!preferences) return reading({ preferences, preferencesError }, 'Reading the shell’s shortcut settings…');
  const note = desktop ? shortcutStepNote(desktop) : null;
  const save = async (change: Partial<DesktopPreferences>) => {
    setEditing(null);
    setBusy(true);
    setError(null);
    try {
      await onPreferences({ ...preferences, ...change });
    } catch (e) {
      setError(failureText(e, 'Settings were not saved. The previous settings are still in effect.'));
    }
    setBusy(false);
  };
  const recording = preferences.recording ?? defaultShortcuts.recording;
  const cancel = preferences.cancel ?? defaultShortcuts.cancel;
  const shown = shownShortcuts({ recording, cancel }, desktop);
  const mode = (
    <SegmentedChoice
      label="Shortcut mode"
      value={preferences.toggle ? 'toggle' : 'hold'}
      disabled={busy}
      options={[
        { id: 'hold', label: 'Hold to dictate' },
        { id: 'toggle', label: 'Press to start and stop' },
      ]}
      onChange={(id) => void save({ toggle: id === 'toggle' })}
    />
  );
  const panel = (
    <section className="guide-card" aria-label="While you dictate">
      <h2>While you dictate</h2>
      <p>
        A small panel appears with your microphone level and the current stage, so you can see what is happening without leaving the app you are typing into.
        Once this guide is done, you can turn it off, move it or shrink it in Settings → Floating panel.
      </p>
    </section>
  );
  if (desktop && shown.bound)
    return (
      <>
        <h1 tabIndex={-1}>Your dictation shortcut</h1>
        {note && <p>{note}</p>}
        <p>
          They work everywhere on the desktop, not only in this window. Use them in your editor, your browser or a chat box: {productName} records, transcribes,
          and types the text straight into whatever had focus.
        </p>
        <section className="guide-card" aria-label="Commands for your desktop’s shortcuts">
          <h2>Commands for your desktop’s shortcuts</h2>
          <p>{bindingsLead(desktop, !!preferences.toggle, { recording, cancel })}</p>
          {holdsToTalk(desktop) && mode}
          <BindingList bindings={desktopBindings(desktop, !!preferences.toggle, { recording, cancel })} />
        </section>
        {panel}
        {error && <p role="alert">{error}</p>}
      </>
    );
  return (
    <>
      <h1 tabIndex={-1}>Your dictation shortcut</h1>
      <p>
        This combination works everywhere on the desktop, not only in this window. Use it in your editor, your browser or a chat box: {productName} records,
        transcribes, and types the text straight into whatever had focus.
      </p>
      {note && <p className="settings-note">{note}</p>}
      <section className="guide-card" aria-label="Record and stop">
        <h2>Record and stop</h2>
        <p>
          {preferences.toggle ? 'Press once to start, once more to stop.' : 'Hold it while you talk, let go when you are done. Every key must be released.'}
        </p>
        <ChordWithChange
          chord={shown.recording ?? recording}
          label="Change the record and stop shortcut…"
          disabled={busy}
          onChange={() => setEditing('recording')}
        />
        {mode}
      </section>
      <section className="guide-card" aria-label="Cancel">
        <h2>
          <Ban size={15} aria-hidden="true" /> Cancel
        </h2>
        <p>Stops the current dictation without transcribing it. Nothing is typed anywhere.</p>
        <ChordWithChange chord={shown.cancel ?? cancel} label="Change the cancel shortcut…" disabled={busy} onChange={() => setEditing('cancel')} />
      </section>
      {panel}
      <p>
        The desktop refuses combinations it already owns, and F12 belongs to debuggers. Record and cancel must differ. Once this guide is done, dictation modes
        can have their own shortcuts in Settings → Modes.
      </p>
      {error && <p role="alert">{error}</p>}
      {editing && (
        <ShortcutCaptureDialog
          title={editing === 'recording' ? 'record and stop' : 'cancel'}
          current={editing === 'recording' ? recording : cancel}
          otherChord={editing === 'recording' ? cancel : recording}
          otherLabel={editing === 'recording' ? 'cancel and keep audio' : 'record and stop dictation'}
          onCommit={(chord) => void save({ [editing]: chord })}
          onCancel={() => setEditing(null)}
          onReset={() => void save({ [editing]: defaultShortcuts[editing] })}
        />
      )}
    </>
  );
}
