// The account section's model: the shell's snapshot and numbered events, applied strictly in
// sequence order, and the sentences the section shows for each outcome.
import { isFields, readOrNothing } from '../decode';
import { accountSnapshot, type AccountSnapshot } from '../replies';

export type Notice = { tone: 'info' | 'alert'; text: string } | null;

export const signInCodes = ['not_configured', 'cancelled', 'timed_out', 'offline', 'provider_rejected', 'invalid_response', 'reauth_required', 'unavailable'] as const;
export type SignInCode = (typeof signInCodes)[number];

export const signInTexts: Record<SignInCode, string> = {
  not_configured: 'This build has no Google sign-in configuration.',
  cancelled: 'Sign-in was cancelled. Nothing changed.',
  timed_out: 'Google did not return to Velloran Dictate within three minutes. Try again.',
  offline: 'Google could not be reached. Check your connection and try again.',
  provider_rejected: 'Google or Firebase declined this sign-in.',
  invalid_response: 'The sign-in reply could not be verified, so nothing was saved.',
  reauth_required: 'Sign in again with the same Google account.',
  unavailable: 'Sign-in could not start. Close any open sign-in and try again.',
};

export const expiredText = 'Google sign-in expired or was revoked. Dictation is unaffected; sign in again to reconnect this account.';
export const signOutFailedText = 'Signed out, but the saved sign-in or a local copy could not be removed from this computer. Try again.';

// Any failure value that is not one of the eight codes counts as unavailable.
export function signInCode(failure: unknown): SignInCode {
  const text = failure instanceof Error ? failure.message : failure;
  return signInCodes.find((c) => c === text) ?? 'unavailable';
}

export interface AccountModel {
  snapshot: AccountSnapshot | null;
  notice: Notice;
  lastSequence: number;
  // A snapshot event was applied: a later reply of account_snapshot is older than it.
  eventSnapshot: boolean;
}

export const initialAccount: AccountModel = { snapshot: null, notice: null, lastSequence: 0, eventSnapshot: false };

// One "quorin-account" event; events at or below the last applied sequence change nothing.
export function applyAccountEvent(model: AccountModel, payload: unknown): AccountModel {
  const event = typeof payload === 'string' ? safeParse(payload) : payload;
  if (!isFields(event) || typeof event.sequence !== 'number' || event.sequence <= model.lastSequence) return model;
  const next = { ...model, lastSequence: event.sequence };
  switch (event.type) {
    case 'auth_snapshot': {
      const snapshot = readOrNothing(accountSnapshot, event.snapshot);
      return snapshot ? { ...next, snapshot, eventSnapshot: true } : next;
    }
    case 'sign_in_finished':
      if (event.outcome === 'success') return { ...next, notice: null };
      if (event.outcome === 'cancelled') return { ...next, notice: { tone: 'info', text: signInTexts.cancelled } };
      return { ...next, notice: { tone: 'alert', text: signInTexts[signInCode(event.error)] } };
    case 'session_invalidated':
      return event.reason === 'reauth_required' ? { ...next, notice: { tone: 'alert', text: expiredText } } : next;
    default:
      return next;
  }
}

// The account_snapshot reply counts only while no event brought a snapshot.
export function applySnapshotReply(model: AccountModel, snapshot: AccountSnapshot | null): AccountModel {
  return model.eventSnapshot ? model : { ...model, snapshot };
}

export function displayName(s: AccountSnapshot): string {
  return s.display?.name || s.display?.email || 'Google account';
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
