// The account section's dialogs: what happens to this device's synced copies when an account
// leaves, and which cloud data to delete.
import { useState } from 'react';
import { productName } from '../bridge';
import { Dialog, DialogFooter } from '../ui/blocks';
import { copyItemsText, copyLegend } from './account';
import { device } from './sync';

export type LocalCopy = 'leave' | 'keep' | 'remove';
export type Asked = 'switch' | 'sign_out' | 'revoke' | 'delete_account';
export type Leaving = { action: Asked; items: number; unsynced: number; choice: LocalCopy };
export type CloudCategory = 'settings' | 'dictionary' | 'transcripts';
const cloudCategories: { id: CloudCategory; label: string }[] = [
  { id: 'settings', label: 'Settings' },
  { id: 'dictionary', label: 'Dictionary' },
  { id: 'transcripts', label: 'Transcript history' },
];

const copyChoices: { value: LocalCopy; label: string; detail: string }[] = [
  { value: 'leave', label: 'Leave them for this account', detail: `Kept on ${device} but unused until this account signs in again.` },
  { value: 'keep', label: 'Keep a copy without the account', detail: `Copies them into ${device}'s own settings and dictionary.` },
  { value: 'remove', label: `Remove them from ${device}`, detail: 'Removes only downloaded copies. Nothing in the cloud changes.' },
];

const leavingTitles: Record<Asked, string> = {
  switch: 'Switch account',
  sign_out: 'Sign out',
  revoke: 'Sign out on all devices',
  delete_account: `Delete ${productName} account`,
};
const leavingSubmits: Record<Asked, string> = {
  switch: 'Switch account',
  sign_out: 'Sign out',
  revoke: 'Confirm with Google',
  delete_account: 'Confirm with Google and delete',
};

export function LeavingDialog({ leaving, onChange, onSubmit }: { leaving: Leaving; onChange: (l: Leaving | null) => void; onSubmit: (l: Leaving) => void }) {
  const { action } = leaving;
  // Sign out and switch always offer the choice; the sensitive two only when copies exist.
  const offersChoice = action === 'switch' || action === 'sign_out' || leaving.items > 0;
  return (
    <Dialog title={leavingTitles[action]} onClose={() => onChange(null)}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          onChange(null);
          onSubmit(leaving);
        }}
      >
        {action === 'revoke' && (
          <p>
            Every device signed in to this {productName} account must sign in again. {device.charAt(0).toUpperCase() + device.slice(1)} is signed out right
            away; other devices lose access within an hour, when their sign-in next refreshes. Cloud data and everything stored on your devices stay.
          </p>
        )}
        {action === 'delete_account' && (
          <>
            <p>
              This deletes your {productName} account and all its settings, dictionary and transcripts in the cloud, then signs out every device.
              <strong> Your Google account is not deleted.</strong> Signing in with Google later creates a new, empty {productName} account.
            </p>
            <p>Recordings, transcripts, settings and dictionary saved on {device} stay unless you remove this account's synced copies below.</p>
          </>
        )}
        {offersChoice && (
          <fieldset className="dialog-fieldset">
            <legend>{copyLegend(leaving.items)}</legend>
            {copyItemsText(leaving.items) && <p>{copyItemsText(leaving.items)}</p>}
            {copyChoices.map((c) => (
              <label key={c.value} className="check-line">
                <input
                  type="radio"
                  name="local-copy"
                  value={c.value}
                  checked={leaving.choice === c.value}
                  onChange={() => onChange({ ...leaving, choice: c.value })}
                />
                <span>
                  <strong>{c.label}</strong> — {c.detail}
                </span>
              </label>
            ))}
          </fieldset>
        )}
        {offersChoice && leaving.unsynced > 0 && (
          <p>
            {leaving.unsynced} {leaving.unsynced === 1 ? 'change has' : 'changes have'} not reached the cloud yet and stay on {device} whatever you choose.
          </p>
        )}
        <DialogFooter onCancel={() => onChange(null)}>
          <button type="submit" className={`button ${action === 'delete_account' ? 'danger' : 'primary'}`}>
            {leavingSubmits[action]}
          </button>
        </DialogFooter>
      </form>
    </Dialog>
  );
}

export function DeleteCloudDialog({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: (categories: CloudCategory[], everywhere: boolean) => void }) {
  const [deleting, setDeleting] = useState<{ categories: CloudCategory[]; everywhere: boolean }>({ categories: [], everywhere: false });
  return (
    <Dialog title="Delete cloud data" onClose={onCancel}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          onConfirm(deleting.categories, deleting.everywhere);
        }}
      >
        <fieldset className="dialog-fieldset">
          <legend>Delete from the cloud</legend>
          {cloudCategories.map((c) => (
            <label key={c.id} className="check-line">
              <input
                type="checkbox"
                checked={deleting.categories.includes(c.id)}
                onChange={(e) =>
                  setDeleting({
                    ...deleting,
                    categories: e.target.checked ? [...deleting.categories, c.id] : deleting.categories.filter((x) => x !== c.id),
                  })
                }
              />
              {c.label}
            </label>
          ))}
        </fieldset>
        <fieldset className="dialog-fieldset">
          <legend>Your devices</legend>
          <label className="check-line">
            <input type="radio" name="cloud-effect" checked={!deleting.everywhere} onChange={() => setDeleting({ ...deleting, everywhere: false })} />
            <span>
              <strong>Delete cloud data only</strong> — every device keeps its copies, and nothing is uploaded again unless you turn sync back on.
            </span>
          </label>
          <label className="check-line">
            <input type="radio" name="cloud-effect" checked={deleting.everywhere} onChange={() => setDeleting({ ...deleting, everywhere: true })} />
            <span>
              <strong>Delete everywhere</strong> — each device also removes its synced copies when it next connects.
            </span>
          </label>
        </fieldset>
        <p>
          Recordings and transcripts that were never uploaded stay on the device that made them. Files you exported are not affected. Google asks you to confirm
          it is you first.
        </p>
        <DialogFooter onCancel={onCancel}>
          <button type="submit" className="button danger" disabled={deleting.categories.length === 0}>
            Confirm with Google
          </button>
        </DialogFooter>
      </form>
    </Dialog>
  );
}
