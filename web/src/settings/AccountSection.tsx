// The settings' account section, as far as sign-in goes: the Google account card with sign-in,
// cancel and sign-in again, and switching or signing out with the choice for the local copies.
import { useCallback, useEffect, useState } from 'react';
import { callCommand, listenEvent } from '../bridge';
import { Dialog, SettingRow, SettingsGroup } from '../ui/blocks';
import { applyAccountEvent, applySnapshotReply, displayName, initialAccount, signInCode, signInTexts, signOutFailedText, type AccountModel } from './account';

const device = 'this PC';
type LocalCopy = 'leave' | 'keep' | 'remove';
type Leaving = { action: 'switch' | 'sign_out'; items: number; unsynced: number; choice: LocalCopy };

const copyChoices: { value: LocalCopy; label: string; detail: string }[] = [
  { value: 'leave', label: 'Leave them for this account', detail: `Kept on ${device} but unused until this account signs in again.` },
  { value: 'keep', label: 'Keep a copy without the account', detail: `Copies them into ${device}'s own settings and dictionary.` },
  { value: 'remove', label: `Remove them from ${device}`, detail: 'Removes only downloaded copies. Nothing in the cloud changes.' },
];

function legend(items: number): string {
  if (items === 0) return `This account's synced copies on ${device}`;
  return `This account has ${items} synced ${items === 1 ? 'item' : 'items'} on ${device}`;
}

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

export function AccountSection() {
  const { model, busy, act, signIn, cancel } = useAccount();
  const [leaving, setLeaving] = useState<Leaving | null>(null);
  // A sign-out whose saved sign-in stayed on disk: the next start would restore it, so it is retried here.
  const [vaultStayed, setVaultStayed] = useState(false);
  const signInAgain = () => act(() => callCommand('account_reauthenticate', { attemptId: crypto.randomUUID() }));
  const signOut = async (localCopy?: LocalCopy) => setVaultStayed(!(await act(() => callCommand('account_sign_out', localCopy ? { localCopy } : {}), signOutFailedText)));
  const switchAccount = (localCopy?: LocalCopy) => act(() => callCommand('account_switch', { attemptId: crypto.randomUUID(), localCopy: localCopy ?? null }));

  // With synced copies on this device the user chooses what happens to them first.
  const ask = async (action: Leaving['action']) => {
    const counts = await callCommand('account_local_copy').catch(() => ({ items: 0, unsynced: 0 }));
    if (counts.items > 0) setLeaving({ action, items: counts.items, unsynced: counts.unsynced, choice: 'leave' });
    else if (action === 'switch') await switchAccount();
    else await signOut();
  };

  const s = model.snapshot;
  const usable = s !== null && s.availability !== 'unavailable';
  const note = model.notice?.text;

  return (
    <>
      <SettingsGroup title="Account">
        <SettingRow
          title="No account needed"
          detail={`Velloran Dictate needs no account. Local models run on ${device}; choosing a cloud model sends audio to that provider. Audio stays on this device. Transcript history sync is a separate choice below.`}
        />
      </SettingsGroup>

      {usable && (
        <SettingsGroup title="Google account" note={s.availability === 'not_configured' ? undefined : note} tone={model.notice?.tone === 'alert' ? 'alert' : undefined}>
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
            <SettingRow title={displayName(s)} detail={<AccountDetail snapshot={s} text="Signed in with Google. Signing in uploaded nothing; syncing settings and dictionary is a separate choice below." />}>
              <span className="badge" data-tone="online">
                Signed in
              </span>
            </SettingRow>
          ) : (
            <SettingRow
              title={displayName(s)}
              detail={<AccountDetail snapshot={s} text="This sign-in expired or was revoked. Dictation is unaffected. Sign in again with the same Google account, or sign out below." />}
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

      {usable && (s.state === 'signed_in' || s.state === 'reauth_required') && (
        <SettingsGroup title="Switch or leave">
          <SettingRow title="Switch account" detail={`Signs this account out of ${device}, then opens Google to choose another. Nothing from this account is used while the other one is signed in.`}>
            <button type="button" className="button" disabled={busy} onClick={() => ask('switch')}>
              Switch account
            </button>
          </SettingRow>
          <SettingRow title="Sign out" detail={`Removes the saved sign-in from ${device}. Recordings, transcripts, settings, dictionary and provider keys stay.`}>
            <button type="button" className="button" disabled={busy} onClick={() => ask('sign_out')}>
              Sign out
            </button>
          </SettingRow>
        </SettingsGroup>
      )}

      {leaving && (
        <Dialog title={leaving.action === 'switch' ? 'Switch account' : 'Sign out'} onClose={() => setLeaving(null)}>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              const { action, choice } = leaving;
              setLeaving(null);
              void (action === 'switch' ? switchAccount(choice) : signOut(choice));
            }}
          >
            <fieldset>
              <legend>{legend(leaving.items)}</legend>
              {copyChoices.map((c) => (
                <label key={c.value}>
                  <input type="radio" name="local-copy" value={c.value} checked={leaving.choice === c.value} onChange={() => setLeaving({ ...leaving, choice: c.value })} />
                  <strong>{c.label}</strong> — {c.detail}
                </label>
              ))}
            </fieldset>
            {leaving.unsynced > 0 && (
              <p>
                {leaving.unsynced} {leaving.unsynced === 1 ? 'change has' : 'changes have'} not reached the cloud yet and stay on {device} whatever you choose.
              </p>
            )}
            <div className="dialog-actions">
              <button type="button" className="button" onClick={() => setLeaving(null)}>
                Cancel
              </button>
              <button type="submit" className="button primary">
                {leaving.action === 'switch' ? 'Switch account' : 'Sign out'}
              </button>
            </div>
          </form>
        </Dialog>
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
