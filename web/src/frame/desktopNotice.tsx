// The window's one start-up notice on this desktop's shortcuts (and tray): what works, and the
// commands to bind where the desktop keeps the keys to itself, until the user closes it (for this
// run, or for good) or the desktop runs one of them.
import { useState } from 'react';
import { X } from 'lucide-react';
import { callCommand } from '../bridge';
import type { DesktopPreferences, ShortcutDesktop } from '../replies';
import { desktopBindings, startupNotice } from '../settings/desktopSupport';
import { BindingList } from '../settings/bindings';
import { defaultShortcuts } from '../shortcuts/capture';

export function DesktopNotice({
  desktop,
  preferences,
  onChange,
}: {
  desktop: ShortcutDesktop;
  preferences: DesktopPreferences;
  onChange: (d: ShortcutDesktop) => void;
}) {
  const [closing, setClosing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const own = { recording: preferences.recording ?? defaultShortcuts.recording, cancel: preferences.cancel ?? defaultShortcuts.cancel };
  const text = startupNotice(desktop, own);
  if (!text) return null;
  const bindings = desktop.notice === 'commands' ? desktopBindings(desktop, !!preferences.toggle, own) : [];
  // For this run, or for good.
  const close = (command: 'shortcut_notice_dismiss' | 'shortcut_notice_close_for_good') => {
    setClosing(true);
    setError(null);
    callCommand(command).then(onChange, () => {
      setClosing(false);
      setError(
        command === 'shortcut_notice_dismiss'
          ? 'The notice could not be closed. Try again.'
          : 'The notice could not be closed for good. Try again, or close it for now.',
      );
    });
  };
  return (
    <section className="desktop-notice" aria-label="Shortcuts on this desktop">
      <div>
        <p>{text}</p>
        {bindings.length > 0 && (
          <>
            <BindingList bindings={bindings} />
            <p>Settings → Shortcuts &amp; pasting lists them too. Once your desktop runs one, this notice stops showing at start.</p>
          </>
        )}
        <button type="button" className="button small" disabled={closing} onClick={() => close('shortcut_notice_close_for_good')}>
          Don’t show again
        </button>
        {error && <p role="alert">{error}</p>}
      </div>
      <button type="button" className="icon-button" aria-label="Close this notice" disabled={closing} onClick={() => close('shortcut_notice_dismiss')}>
        <X size={16} aria-hidden="true" />
      </button>
    </section>
  );
}
