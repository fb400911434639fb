// The account as the shell reports it, and the clean-up tasks of its sensitive operations: the
// state the account section shows and the actions that change it.
import { useCallback, useEffect, useState } from 'react';
import { callCommand, listenEvent, subscribe } from '../bridge';
import { eventValue, readOrNothing } from '../decode';
import { cleanupTask, type CleanupTask } from '../replies';
import { useLoaded } from '../ui/loaded';
import { applyAccountEvent, applySnapshotReply, initialAccount, signInCode, signInTexts, terminalStates, type AccountModel } from './account';
import type { LocalCopy } from './accountDialogs';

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
  // What an action that went through did, said in the account's note.
  const say = useCallback((text: string) => setModel((m) => ({ ...m, notice: { tone: 'info', text } })), []);
  return { model, busy, act, signIn, cancel, say };
}

// The clean-up tasks the shell runs for the account's sensitive operations, followed by event.
export function useCleanupTasks(active: boolean) {
  const { value: tasks, reload } = useLoaded(() => (active ? callCommand('account_tasks') : Promise.reject()), active);
  const [latest, setLatest] = useState<CleanupTask | null>(null);
  const [refusal, setRefusal] = useState('');
  useEffect(() => {
    if (!active) return;
    return subscribe('quorin-account-task', (payload) => {
      const task = readOrNothing(cleanupTask, eventValue(payload));
      if (!task) return;
      setLatest(task);
      if (terminalStates.has(task.state)) reload();
    });
  }, [active, reload]);
  const start = async (action: object, localCopy?: LocalCopy) => {
    setRefusal('');
    try {
      await callCommand('account_sensitive', { attemptId: crypto.randomUUID(), action, localCopy: localCopy ?? null });
    } catch (e) {
      setRefusal(signInTexts[signInCode(e)]);
    }
  };
  const busy = latest !== null && !terminalStates.has(latest.state);
  return { configured: tasks?.configured ?? true, unfinished: tasks?.unfinished ?? [], latest, refusal, busy, start };
}
