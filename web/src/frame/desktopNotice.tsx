// The window's one start-up notice on this desktop's shortcuts (and tray): what works, and the
// commands to bind where the desktop keeps the keys to itself, until the user closes it.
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
  const own = { recording: preferences.recording ?? defaultShortcuts.recording, cancel: preferences.cancel ?? defaultShortcuts.cancel };
  const text = startupNotice(desktop, own);
  if (!text) return null;
  const bindings = desktop.notice === 'commands' ? desktopBindings(desktop, !!preferences.toggle) : [];
  const close = () => {
    setClosing(true);
    callCommand('shortcut_notice_dismiss').then(onChange, () => setClosing(false));
  };
  return (
    <section className="desktop-notice" aria-label="Shortcuts on this desktop">
      <div>
        <p>{text}</p>
        {bindings.length > 0 && (
          <>
            <BindingList bindings={bindings} />
            <p>Settings → Shortcuts &amp; pasting lists them too.</p>
          </>
        )}
      </div>
      <button type="button" className="icon-button" aria-label="Close this notice" disabled={closing} onClick={close}>
        <X size={16} aria-hidden="true" />
      </button>
    </section>
  );
}
