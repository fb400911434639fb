// Another device's sync changes, said in the window of the device they reached until dismissed.
import { useState } from 'react';
import { X } from 'lucide-react';
import { callCommand } from '../bridge';
import type { PortableStatusModel } from '../settings/BackupSync';
import { noticesText } from '../settings/sync';

export function SyncNotice({ portable }: { portable: PortableStatusModel }) {
  const { status, reload } = portable;
  const [closing, setClosing] = useState(false);
  const notices = status?.sync?.notices ?? [];
  if (notices.length === 0) return null;
  const close = () => {
    setClosing(true);
    callCommand('sync_control', { action: 'dismiss' })
      .catch(() => {})
      .finally(() => {
        setClosing(false);
        void reload();
      });
  };
  return (
    <section className="desktop-notice" aria-label="Sync changed elsewhere" role="status">
      <div>
        <p>{noticesText(notices)}</p>
      </div>
      <button type="button" className="icon-button" aria-label="Dismiss this notice" disabled={closing} onClick={close}>
        <X size={16} aria-hidden="true" />
      </button>
    </section>
  );
}
