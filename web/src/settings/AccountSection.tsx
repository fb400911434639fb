// The settings' account section: the Google account card, transcript history, backup and sync,
// switching or leaving, and the account's sensitive operations with their progress.
import { useState } from 'react';
import { callCommand, productName } from '../bridge';
import { SettingRow, SettingsGroup } from '../ui/blocks';
import { displayName, signedOutText, signOutFailedText, taskNotice, type AccountModel } from './account';
import { DeleteCloudDialog, LeavingDialog, type Asked, type Leaving, type LocalCopy } from './accountDialogs';
import { useAccount, useCleanupTasks } from './accountState';
import { BackupSync, usePortableStatus } from './BackupSync';
import { device } from './sync';
import { TranscriptHistory } from './TranscriptHistory';

export function AccountSection() {
  const { model, busy, act, signIn, cancel, say } = useAccount();
  const portable = usePortableStatus();
  const [leaving, setLeaving] = useState<Leaving | null>(null);
  const [deleting, setDeleting] = useState(false);
  // A sign-out whose saved sign-in stayed on disk: the next start would restore it, so it is retried here.
  const [vaultStayed, setVaultStayed] = useState(false);
  const s = model.snapshot;
  const usable = s !== null && s.availability !== 'unavailable';
  const tasks = useCleanupTasks(usable);
  const signInAgain = () => act(() => callCommand('account_reauthenticate', { attemptId: crypto.randomUUID() }));
  const signOut = async (localCopy?: LocalCopy, items = 0) => {
    const done = await act(() => callCommand('account_sign_out', localCopy ? { localCopy } : {}), signOutFailedText);
    setVaultStayed(!done);
    if (done) say(signedOutText(localCopy, items));
  };
  const switchAccount = (localCopy?: LocalCopy) => act(() => callCommand('account_switch', { attemptId: crypto.randomUUID(), localCopy: localCopy ?? null }));

  const runAsked = (action: Asked, choice?: LocalCopy, items = 0) => {
    if (action === 'switch') return switchAccount(choice);
    if (action === 'sign_out') return signOut(choice, items);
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
              detail={`Ends this Google account's ${productName} sign-in on every device, including this one. Google asks you to confirm it is you first.`}
            >
              <button type="button" className="button" disabled={sensitiveOff} onClick={() => ask('revoke')}>
                Sign out everywhere
              </button>
            </SettingRow>
            <SettingRow
              title="Delete cloud data"
              detail={`Removes the chosen categories from ${productName}'s cloud and turns their sync off. You choose whether other devices keep their copies.`}
            >
              <button type="button" className="button" disabled={sensitiveOff} onClick={() => setDeleting(true)}>
                Delete cloud data…
              </button>
            </SettingRow>
            <SettingRow
              title={`Delete ${productName} account`}
              detail={`Deletes this ${productName} account and everything it stored in the cloud. Your Google account is not deleted.`}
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
          onSubmit={(l) => void runAsked(l.action, l.action === 'switch' || l.action === 'sign_out' || l.items > 0 ? l.choice : undefined, l.items)}
        />
      )}

      {deleting && (
        <DeleteCloudDialog
          onCancel={() => setDeleting(false)}
          onConfirm={(categories, everywhere) => {
            setDeleting(false);
            void tasks.start({ kind: 'delete_cloud', categories, everywhere });
          }}
        />
      )}
    </>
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
