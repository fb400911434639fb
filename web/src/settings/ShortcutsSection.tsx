// The shortcuts section: the recording and cancel chords, each set in the capture dialog, and what
// this desktop offers, with the commands to bind where it keeps shortcuts to itself.
import { useState } from 'react';
import { callCommand, productName } from '../bridge';
import type { DesktopPreferences, ShortcutDesktop } from '../replies';
import { bindingsLead, chordHelp, desktopBindings, desktopRows, keysKept, sessionLead, shownShortcuts, useShortcutDesktop } from './desktopSupport';
import { CommandLine } from './bindings';
import { SegmentedChoice, SettingRow, SettingsGroup, Switch } from '../ui/blocks';
import type { SettingsContext } from './context';
import { ChordWithChange, defaultShortcuts, ShortcutCaptureDialog } from '../shortcuts/capture';
import { Notes, reading, usePreferencesSave } from './desktopSections';

function DesktopGroup({
  desktop,
  toggle,
  own,
  update,
}: {
  desktop: ShortcutDesktop;
  toggle: boolean;
  own: { recording: string; cancel: string };
  update: (d: ShortcutDesktop) => void;
}) {
  const bindings = desktopBindings(desktop, toggle, own);
  const [asking, setAsking] = useState(false);
  const [askError, setAskError] = useState<string | null>(null);
  const askAgain = () => {
    setAsking(true);
    setAskError(null);
    callCommand('paste_consent_ask')
      .then(update, () => setAskError('The desktop could not be asked. Try again.'))
      .finally(() => setAsking(false));
  };
  return (
    <>
      <SettingsGroup title="This desktop" lead={sessionLead(desktop)}>
        {desktopRows(desktop).map((row) => (
          <SettingRow key={row.title} title={row.title} detail={row.askAgain && askError ? `${row.detail} ${askError}` : row.detail}>
            {row.askAgain && (
              <button type="button" className="button small" disabled={asking} aria-label="Ask again for keyboard access" onClick={askAgain}>
                Ask again
              </button>
            )}
            <span className="badge">{row.available ? 'Works' : row.waiting ? 'Waiting' : 'Not here'}</span>
          </SettingRow>
        ))}
      </SettingsGroup>
      {bindings.length > 0 && (
        <SettingsGroup title="Shortcuts in your desktop’s settings" lead={bindingsLead(desktop, toggle, own)}>
          {bindings.map((b) => (
            <SettingRow key={b.label} title={b.label} stacked>
              <CommandLine binding={b} />
            </SettingRow>
          ))}
        </SettingsGroup>
      )}
    </>
  );
}

export function ShortcutsSection(c: SettingsContext) {
  const p = c.preferences;
  const { busy, error, status, save } = usePreferencesSave(c);
  const [editing, setEditing] = useState<'recording' | 'cancel' | null>(null);
  // Read again after a shortcut changed: the desktop binds it anew.
  const { value: desktop, error: desktopError, set: setDesktop } = useShortcutDesktop(c.shell, `${p?.recording}|${p?.cancel}`);
  if (!p) return reading(c, 'Reading the shell’s shortcut settings…');
  const own = desktop ? !keysKept(desktop) : true;
  // The desktop runs the shortcuts the user adds in its own settings: no chord of the program's
  // works or can be changed here (a service that turned them down asks again after a change).
  const boundThere = !!desktop && !desktop.own_shortcuts && desktop.shortcuts_answer !== 'asking';
  const inDesktop = <span className="badge">In your desktop’s settings</span>;
  const recording = p.recording ?? defaultShortcuts.recording;
  const cancel = p.cancel ?? defaultShortcuts.cancel;
  // The keys the desktop gave them, where it gave its own.
  const shown = shownShortcuts({ recording, cancel }, desktop);
  const commit = (change: Partial<DesktopPreferences>) => {
    setEditing(null);
    void save(change);
  };
  return (
    <>
      <SettingsGroup title="Recording">
        <SettingRow
          title="Record and stop dictation"
          detail={
            !own && desktop?.shortcuts_answer === 'asking'
              ? 'Your desktop has not yet said whether it takes this combination; until it does, the commands under “Shortcuts in your desktop’s settings” work.'
              : boundThere
                ? 'Your desktop starts and stops dictation with the shortcut you add under “Shortcuts in your desktop’s settings” below.'
                : !own
                  ? 'This desktop does not pass this combination on; bind the commands under “Shortcuts in your desktop’s settings” instead.'
                  : p.toggle
                    ? 'Press once to start, again to stop.'
                    : 'Hold to dictate. The desktop waits for every key in the combination to be released before stopping.'
          }
        >
          {boundThere ? (
            inDesktop
          ) : (
            <ChordWithChange
              chord={shown.recording ?? recording}
              label="Change the record and stop shortcut…"
              disabled={busy}
              onChange={() => setEditing('recording')}
            />
          )}
        </SettingRow>
        <SettingRow
          title="Discard dictation"
          detail={`Throws the current dictation away: no transcript, and the audio recorded so far is deleted. Use Stop to keep it.${boundThere ? ' Your desktop runs it with the shortcut you add below.' : ''}`}
        >
          {boundThere ? (
            inDesktop
          ) : (
            <ChordWithChange chord={shown.cancel ?? cancel} label="Change the discard shortcut…" disabled={busy} onChange={() => setEditing('cancel')} />
          )}
        </SettingRow>
        <SettingRow
          title="How the shortcut behaves"
          stacked
          detail={
            p.toggle
              ? 'Toggle: one press starts recording, the next stops it. Nothing has to stay held down.'
              : 'Hold: recording lasts exactly as long as you hold the keys, like a push-to-talk button.'
          }
        >
          <SegmentedChoice
            label="Shortcut mode"
            value={p.toggle ? 'toggle' : 'hold'}
            disabled={busy}
            options={[
              { id: 'hold', label: 'Hold to dictate' },
              { id: 'toggle', label: 'Press to start and stop' },
            ]}
            onChange={(id) => void save({ toggle: id === 'toggle' })}
          />
        </SettingRow>
        <SettingRow
          title="Where the text goes"
          stacked
          detail={
            p.paste_into === 'start'
              ? `Into the window you started dictating in, even if you have moved on by the time you stop. ${productName} brings it back to the front to paste.`
              : 'Into the window in front of you when you stop, so you can start anywhere, go to where the text belongs and stop there. Command mode always works where you selected the text.'
          }
        >
          <SegmentedChoice
            label="Where the text goes"
            value={p.paste_into ?? 'stop'}
            disabled={busy}
            options={[
              { id: 'stop', label: 'Where I stop' },
              { id: 'start', label: 'Where I started' },
            ]}
            onChange={(id) => void save({ paste_into: id })}
          />
        </SettingRow>
        <SettingRow
          title="Preserve clipboard after dictation"
          detail={
            p.private_clipboard
              ? 'Restore your previous clipboard after an observed paste. Restoration does not prevent other apps from reading dictation while it is on the clipboard; a failed or unobserved paste leaves it available for manual paste.'
              : `Restore your previous clipboard after the paste. Preservation is best effort: if the clipboard cannot be restored, dictation stays available on the clipboard or in ${productName} history.`
          }
        >
          <Switch
            label="Preserve clipboard after dictation"
            on={!!p.preserve_clipboard}
            disabled={busy}
            onChange={(on) => void save({ preserve_clipboard: on })}
          />
        </SettingRow>
        <SettingRow
          title="Private clipboard delivery"
          detail={`Marks automatic dictation as private for clipboard managers that honour it. Other apps can still read it while it is on the clipboard. Explicit Copy and ${productName} history are unchanged.`}
        >
          <Switch label="Private clipboard delivery" on={!!p.private_clipboard} disabled={busy} onChange={(on) => void save({ private_clipboard: on })} />
        </SettingRow>
      </SettingsGroup>
      <p className="settings-note">{chordHelp(desktop)}</p>
      {desktop && <DesktopGroup desktop={desktop} toggle={!!p.toggle} own={{ recording, cancel }} update={setDesktop} />}
      {c.shell && !desktop && (
        <p className="settings-note">{desktopError ? 'What this desktop offers could not be read.' : 'Reading what this desktop offers…'}</p>
      )}
      <Notes error={error} status={status} />
      {editing && (
        <ShortcutCaptureDialog
          title={editing === 'recording' ? 'record and stop' : 'discard'}
          current={editing === 'recording' ? recording : cancel}
          otherChord={editing === 'recording' ? cancel : recording}
          otherLabel={editing === 'recording' ? 'discard dictation' : 'record and stop dictation'}
          onCommit={(chord) => commit({ [editing]: chord })}
          onCancel={() => setEditing(null)}
          onReset={() => commit({ [editing]: defaultShortcuts[editing] })}
        />
      )}
    </>
  );
}
