// The settings' account section: the Google account card, transcript history, backup and sync,
// switching or leaving, and the account's sensitive operations with their progress.
import { useCallback, useEffect, useState } from 'react';
import { callCommand, listenEvent, subscribe } from '../bridge';
import { eventValue, readOrNothing } from '../decode';
import { cleanupTask, type CleanupTask } from '../replies';
import { Dialog, DialogFooter, SettingRow, SettingsGroup } from '../ui/blocks';
import {
  applyAccountEvent,
  applySnapshotReply,
  copyLegend,
  displayName,
  initialAccount,
  signInCode,
  signInTexts,
  signOutFailedText,
  taskNotice,
  terminalStates,
  type AccountModel,
} from './account';
import { BackupSync, usePortableStatus } from './BackupSync';
import { device } from './sync';
import { TranscriptHistory } from './TranscriptHistory';

type LocalCopy = 'leave' | 'keep' | 'remove';
type Asked = 'switch' | 'sign_out' | 'revoke' | 'delete_account';
type Leaving = { action: Asked; items: number; unsynced: number; choice: LocalCopy };
type CloudCategory = 'settings' | 'dictionary' | 'transcripts';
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

// The account as the shell reports it, and the one action at a time that changes it.
export function useAccount() {
  const [model, setModel] = useState<AccountModel>(initialAccount);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let closed = false;
    let stop: (() => void) | null = null;
    listenEvent('quorin-account', (payload) => setModel((m) => applyAccountEvent(m, payload)))
      .then((unlisten) => {
        if (closed) unlisten();
        else stop = unlisten;
        return callCommand('account_snapshot');
      })
      .then((s) => !closed && setModel((m) => applySnapshotReply(m, s)))
      .catch(() => {});
    return () => {
      closed = true;
      stop?.();
    };
  }, []);

  const act = useCallback(async (run: () => Promise<unknown>, failure?: string): Promise<boolean> => {
    setBusy(true);
    setModel((m) => ({ ...m, notice: null }));
    try {
      await run();
      return true;
    } catch (e) {
      setModel((m) => ({ ...m, notice: { tone: 'alert', text: failure ?? signInTexts[signInCode(e)] } }));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);

  const signIn = () => act(() => callCommand('account_sign_in', { attemptId: crypto.randomUUID() }));
  const cancel = (attemptId: string) => act(() => callCommand('account_cancel_sign_in', { attemptId }));
  return { model, busy, act, signIn, cancel };
}

// The clean-up tasks the shell runs for the account's sensitive operations, followed by event.
function useCleanupTasks(active: boolean) {
  const [configured, setConfigured] = useState(true);
  const [unfinished, setUnfinished] = useState<CleanupTask[]>([]);
  const [latest, setLatest] = useState<CleanupTask | null>(null);
  const [refusal, setRefusal] = useState('');
  const load = useCallback(() => {
    callCommand('account_tasks').then(
      (t) => {
        setConfigured(t.configured);
        setUnfinished(t.unfinished);
      },
      () => {},
    );
  }, []);
  useEffect(() => {
    if (!active) return;
    load();
    return subscribe('quorin-account-task', (payload) => {
      const task = readOrNothing(cleanupTask, eventValue(payload));
      if (!task) return;
      setLatest(task);
      if (terminalStates.has(task.state)) load();
    });
  }, [active, load]);
  const start = async (action: object, localCopy?: LocalCopy) => {
    setRefusal('');
    try {
      await callCommand('account_sensitive', { attemptId: crypto.randomUUID(), action, localCopy: localCopy ?? null });
    } catch (e) {
      setRefusal(signInTexts[signInCode(e)]);
    }
  };
  const busy = latest !== null && !terminalStates.has(latest.state);
  return { configured, unfinished, latest, refusal, busy, start };
}

export function AccountSection() {
  const { model, busy, act, signIn, cancel } = useAccount();
  const portable = usePortableStatus();
  const [leaving, setLeaving] = useState<Leaving | null>(null);
  const [deleting, setDeleting] = useState<{ categories: CloudCategory[]; everywhere: boolean } | null>(null);
  // A sign-out whose saved sign-in stayed on disk: the next start would restore it, so it is retried here.
  const [vaultStayed, setVaultStayed] = useState(false);
  const s = model.snapshot;
  const usable = s !== null && s.availability !== 'unavailable';
  const tasks = useCleanupTasks(usable);
  const signInAgain = () => act(() => callCommand('account_reauthenticate', { attemptId: crypto.randomUUID() }));
  const signOut = async (localCopy?: LocalCopy) =>
    setVaultStayed(!(await act(() => callCommand('account_sign_out', localCopy ? { localCopy } : {}), signOutFailedText)));
  const switchAccount = (localCopy?: LocalCopy) => act(() => callCommand('account_switch', { attemptId: crypto.randomUUID(), localCopy: localCopy ?? null }));

  const runAsked = (action: Asked, choice?: LocalCopy) => {
    if (action === 'switch') return switchAccount(choice);
    if (action === 'sign_out') return signOut(choice);
    return tasks.start({ kind: action === 'revoke' ? 'revoke_sessions' : 'delete_account' }, choice);
  };

  // With synced copies on this device the user chooses what happens to them first; signing out
  // everywhere and deleting the account always ask.
  const ask = async (action: Asked) => {
    const counts = await callCommand('account_local_copy').catch(() => ({ items: 0, unsynced: 0 }));
    if (counts.items > 0 || action === 'revoke' || action === 'delete_account')
      setLeaving({ action, items: counts.items, unsynced: counts.unsynced, choice: 'leave' });
    else await runAsked(action);
  };

  const note = model.notice?.text;
  const signedIn = usable && s.state === 'signed_in';
  // History has commands of its own: only a status that says so hides its account controls.
  const syncAvailable = portable.status?.sync_available ?? true;
  const sensitiveOff = busy || tasks.busy || !tasks.configured;
  const sessionsNote = !tasks.configured
    ? { note: 'This build has no account service configured, so these actions are unavailable.' }
    : tasks.refusal
      ? { note: tasks.refusal, tone: 'alert' }
      : tasks.latest
        ? { note: taskNotice(tasks.latest).text, tone: taskNotice(tasks.latest).tone === 'alert' ? 'alert' : undefined }
        : {};

  return (
    <>
      <SettingsGroup title="Account">
        <SettingRow
          title="No account needed"
          detail={`Velloran Dictate needs no account. Local models run on ${device}; choosing a cloud model sends audio to that provider. Audio stays on this device. Transcript history sync is a separate choice below.`}
        />
      </SettingsGroup>

      {usable && (
        <SettingsGroup
          title="Google account"
          note={s.availability === 'not_configured' ? undefined : note}
          tone={model.notice?.tone === 'alert' ? 'alert' : undefined}
        >
          {s.availability === 'not_configured' ? (
            <SettingRow title="Sign in with Google" detail="This build has no Google sign-in configuration. Everything else works without an account.">
              <button type="button" className="button" disabled>
                Sign in with Google
              </button>
            </SettingRow>
          ) : s.state === 'guest' ? (
            <SettingRow
              title="Sign in with Google (optional)"
              detail={`Opens Google in your browser. Signing in uploads nothing: your settings, dictionary, recordings and transcripts stay on ${device}. Sync is a separate choice you make after signing in.`}
            >
              <button type="button" className="button primary" disabled={busy} onClick={signIn}>
                Sign in with Google
              </button>
            </SettingRow>
          ) : s.state === 'signing_in' ? (
            <SettingRow
              title={s.reauthenticating ? `Signing in again as ${displayName(s)}` : 'Waiting for Google'}
              detail="Finish in the browser tab that opened, then come back here. Dictation keeps working meanwhile. The attempt expires after three minutes."
            >
              <button type="button" className="button" disabled={busy || !s.attemptId} onClick={() => s.attemptId && cancel(s.attemptId)}>
                Cancel sign-in
              </button>
            </SettingRow>
          ) : s.state === 'signed_in' ? (
            <SettingRow
              title={displayName(s)}
              detail={
                <AccountDetail
                  snapshot={s}
                  text="Signed in with Google. Signing in uploaded nothing; syncing settings and dictionary is a separate choice below."
                />
              }
            >
              <span className="badge" data-tone="online">
                Signed in
              </span>
            </SettingRow>
          ) : (
            <SettingRow
              title={displayName(s)}
              detail={
                <AccountDetail
                  snapshot={s}
                  text="This sign-in expired or was revoked. Dictation is unaffected. Sign in again with the same Google account, or sign out below."
                />
              }
            >
              <span className="badge" data-tone="warn">
                Sign-in needed
              </span>
              <button type="button" className="button primary" disabled={busy} onClick={signInAgain}>
                Sign in again
              </button>
            </SettingRow>
          )}
        </SettingsGroup>
      )}

      {vaultStayed && s?.state === 'guest' && (
        <SettingsGroup title="Saved sign-in" note={signOutFailedText} tone="alert">
          <SettingRow title="Remove the saved sign-in" detail={`Until it is removed, ${device} signs this account in again at the next start.`}>
            <button type="button" className="button" disabled={busy} onClick={() => signOut()}>
              Try again
            </button>
          </SettingRow>
        </SettingsGroup>
      )}

      <TranscriptHistory key={s?.generation ?? 0} forAccount={signedIn && syncAvailable} />

      <BackupSync model={portable} signedIn={signedIn} />

      {usable && (s.state === 'signed_in' || s.state === 'reauth_required') && (
        <>
          <SettingsGroup title="Switch or leave">
            <SettingRow
              title="Switch account"
              detail={`Signs this account out of ${device}, then opens Google to choose another. Nothing from this account is used while the other one is signed in.`}
            >
              <button type="button" className="button" disabled={busy} onClick={() => ask('switch')}>
                Switch account
              </button>
            </SettingRow>
            <SettingRow
              title="Sign out"
              detail={`Removes the saved sign-in from ${device}. Recordings, transcripts, settings, dictionary and provider keys stay.`}
            >
              <button type="button" className="button" disabled={busy} onClick={() => ask('sign_out')}>
                Sign out
              </button>
            </SettingRow>
          </SettingsGroup>

          <SettingsGroup title="Sessions and cloud data" {...sessionsNote}>
            <SettingRow
              title="Sign out on all devices"
              detail="Ends this Google account's Quorin sign-in on every device, including this one. Google asks you to confirm it is you first."
            >
              <button type="button" className="button" disabled={sensitiveOff} onClick={() => ask('revoke')}>
                Sign out everywhere
              </button>
            </SettingRow>
            <SettingRow
              title="Delete cloud data"
              detail="Removes the chosen categories from Quorin's cloud and turns their sync off. You choose whether other devices keep their copies."
            >
              <button type="button" className="button" disabled={sensitiveOff} onClick={() => setDeleting({ categories: [], everywhere: false })}>
                Delete cloud data…
              </button>
            </SettingRow>
            <SettingRow
              title="Delete Quorin account"
              detail="Deletes this Quorin account and everything it stored in the cloud. Your Google account is not deleted."
            >
              <button type="button" className="button danger" disabled={sensitiveOff} onClick={() => ask('delete_account')}>
                Delete account…
              </button>
            </SettingRow>
            {tasks.unfinished.map((t) => (
              <SettingRow
                key={t.operationId}
                title={t.action.kind === 'delete_account' ? 'Unfinished account deletion' : 'Unfinished cloud deletion'}
                detail={
                  t.state === 'sending'
                    ? 'The request may not have reached the service. Retrying sends the same request, so nothing is deleted twice.'
                    : taskNotice(t).text
                }
              >
                <button type="button" className="button" disabled={sensitiveOff} onClick={() => tasks.start({ kind: 'retry', operationId: t.operationId })}>
                  Retry
                </button>
              </SettingRow>
            ))}
          </SettingsGroup>
        </>
      )}

      {leaving && (
        <LeavingDialog
          leaving={leaving}
          onChange={setLeaving}
          onSubmit={(l) => void runAsked(l.action, l.action === 'switch' || l.action === 'sign_out' || l.items > 0 ? l.choice : undefined)}
        />
      )}

      {deleting && (
        <Dialog title="Delete cloud data" onClose={() => setDeleting(null)}>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              const { categories, everywhere } = deleting;
              setDeleting(null);
              void tasks.start({ kind: 'delete_cloud', categories, everywhere });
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
              Recordings and transcripts that were never uploaded stay on the device that made them. Files you exported are not affected. Google asks you to
              confirm it is you first.
            </p>
            <DialogFooter onCancel={() => setDeleting(null)}>
              <button type="submit" className="button danger" disabled={deleting.categories.length === 0}>
                Confirm with Google
              </button>
            </DialogFooter>
          </form>
        </Dialog>
      )}
    </>
  );
}

const leavingTitles: Record<Asked, string> = {
  switch: 'Switch account',
  sign_out: 'Sign out',
  revoke: 'Sign out on all devices',
  delete_account: 'Delete Quorin account',
};
const leavingSubmits: Record<Asked, string> = {
  switch: 'Switch account',
  sign_out: 'Sign out',
  revoke: 'Confirm with Google',
  delete_account: 'Confirm with Google and delete',
};

function LeavingDialog({ leaving, onChange, onSubmit }: { leaving: Leaving; onChange: (l: Leaving | null) => void; onSubmit: (l: Leaving) => void }) {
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
            Every device signed in to this Quorin account must sign in again. {device.charAt(0).toUpperCase() + device.slice(1)} is signed out right away; other
            devices lose access within an hour, when their sign-in next refreshes. Cloud data and everything stored on your devices stay.
          </p>
        )}
        {action === 'delete_account' && (
          <>
            <p>
              This deletes your Quorin account and all its settings, dictionary and transcripts in the cloud, then signs out every device.
              <strong> Your Google account is not deleted.</strong> Signing in with Google later creates a new, empty Quorin account.
            </p>
            <p>Recordings, transcripts, settings and dictionary saved on {device} stay unless you remove this account's synced copies below.</p>
          </>
        )}
        {offersChoice && (
          <fieldset className="dialog-fieldset">
            <legend>{copyLegend(leaving.items)}</legend>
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

function AccountDetail({ snapshot, text }: { snapshot: NonNullable<AccountModel['snapshot']>; text: string }) {
  const email = snapshot.display?.name && snapshot.display?.email ? snapshot.display.email : null;
  return (
    <>
      {email && <span className="account-email">{email}</span>}
      {email && <br />}
      {text}
    </>
  );
}
