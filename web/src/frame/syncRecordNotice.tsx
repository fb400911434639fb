// The window's word that a change to the settings and dictionary could not be put back (its
// record was damaged and kept aside): shown at each start until the user dismisses it, as the
// backup settings show it.
import { useState } from 'react';
import { X } from 'lucide-react';
import { callCommand } from '../bridge';
import { journalSetAsideText, type PortableStatusModel } from '../settings/BackupSync';

export function SyncRecordNotice({ portable }: { portable: PortableStatusModel }) {
  const [closed, setClosed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (closed || !portable.status?.journal_set_aside) return null;
  const dismiss = () => {
    setBusy(true);
    setError(null);
    callCommand('portable_dismiss_journal_notice').then(
      () => setClosed(true),
      () => {
        setBusy(false);
        setError('The notice could not be dismissed. Try again.');
      },
    );
  };
  return (
    <section className="desktop-notice" aria-label="An interrupted change">
      <div>
        <p>{journalSetAsideText}</p>
        <button type="button" className="button small" disabled={busy} onClick={dismiss}>
          Dismiss notice
        </button>
        {error && <p role="alert">{error}</p>}
      </div>
      <button type="button" className="icon-button" aria-label="Close this notice for now" disabled={busy} onClick={() => setClosed(true)}>
        <X size={16} aria-hidden="true" />
      </button>
    </section>
  );
}
