// The account section's model: the shell's snapshot and numbered events, applied strictly in
// sequence order, and the sentences the section shows for each outcome.
import { productName } from '../bridge';
import { eventValue, isFields, readOrNothing } from '../decode';
import { accountSnapshot, transcriptText, type AccountSnapshot, type CleanupTask, type TranscriptRecord, type TranscriptStatus } from '../replies';
import { device } from './sync';

export type Notice = { tone: 'info' | 'alert'; text: string } | null;

export const signInCodes = [
  'not_configured',
  'cancelled',
  'timed_out',
  'offline',
  'provider_rejected',
  'invalid_response',
  'reauth_required',
  'unavailable',
] as const;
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
  const event = eventValue(payload);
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

// ---- Clean-up tasks ----

export const cleanupTexts: Record<string, string> = {
  not_configured: 'This build has no account service configured.',
  reauth_required: 'Google needs you to confirm it is you again. Try again.',
  cancelled: 'Stopped: the Google confirmation was cancelled or the signed-in account changed.',
  offline: "Velloran Dictate's account service could not be reached. Check your connection and try again.",
  unavailable: 'The account service is unavailable right now. Try again later.',
  stale: 'Your account changed on another device. Review your choice and try again.',
  account_unavailable: `This ${productName} account is already being deleted.`,
  rate_limited: 'Too many requests. Wait a minute and try again.',
  refused: 'The account service refused this request. Nothing was changed.',
  invalid_response: 'The account service sent an unexpected reply, so nothing was assumed. Try again.',
};

export const terminalStates: ReadonlySet<string> = new Set(['failed', 'completed', 'failed_retryable']);

export function taskNotice(task: CleanupTask): NonNullable<Notice> {
  switch (task.state) {
    case 'reauthenticating':
      return { tone: 'info', text: 'Confirm it is you in the Google tab that opened. Dictation keeps working meanwhile.' };
    case 'sending':
      return { tone: 'info', text: 'Sending the request…' };
    case 'pending':
    case 'running':
      return { tone: 'info', text: 'Deleting from the cloud. This can take a few minutes; you can keep dictating.' };
    case 'failed_retryable':
      return {
        tone: 'alert',
        text: 'Deletion stopped partway. The service retries it automatically, and nothing is uploaded again meanwhile. You can also retry now.',
      };
    case 'failed':
      return { tone: 'alert', text: cleanupTexts[task.error ?? ''] ?? cleanupTexts.unavailable };
  }
  if (task.action.kind === 'revoke_sessions')
    return {
      tone: 'info',
      text: 'Signed out on every device. This computer is signed out now; other devices lose access when their sign-in next refreshes, within an hour.',
    };
  if (task.action.kind === 'delete_account')
    return { tone: 'info', text: `Your ${productName} account and its cloud data are deleted. Your Google account is unchanged.` };
  return task.action.everywhere === true
    ? { tone: 'info', text: 'Cloud data deleted and sync turned off. Other devices remove their synced copies when they next connect.' }
    : { tone: 'info', text: 'Cloud data deleted and sync turned off. Copies on your devices were kept.' };
}

// ---- Transcript history ----

export const trustLabel = 'firebase-service-readable-v1';
const historyLead =
  'History has its own consent. Audio, provider keys and application context are never included. Text is stored in Google Firebase and is readable by Google and authorized service administrators; it is not end-to-end encrypted.';

// The history row's detail; the error, when set, is shown apart as an alert.
export function historyDetail(status: TranscriptStatus | null): string {
  let text = historyLead;
  if (!status) return text;
  if (status.not_synced > 0)
    text += ` ${status.not_synced} attempts exceed the sync text limits or use an unsupported model identifier; their saved text stays local.`;
  if (status.pending > 0) text += ` ${status.pending} text changes waiting to upload.`;
  // Changes the account refused are kept here and never retried on their own.
  if ((status.parked ?? 0) > 0)
    text += ` ${status.parked} text ${status.parked === 1 ? 'change was' : 'changes were'} refused by your account and kept on ${device}.`;
  // Damaged parts of the stores are kept aside once; the rest goes on.
  const aside = status.set_aside ?? 0;
  if (aside > 0)
    text += ` ${aside} unreadable history ${aside === 1 ? 'item was' : 'items were'} kept aside on ${device}; the rest of the history is unchanged.`;
  if (status.last_success_ms) text += ` Last upload check: ${new Date(status.last_success_ms).toLocaleString()}.`;
  return text;
}

const kindTitles: Record<string, string> = { original: 'Original attempt', edited: 'Edited version', corrected: 'Dictionary result' };
type TranscriptData = NonNullable<ReturnType<typeof transcriptText>>;

export function recordTitle(data: TranscriptData): string {
  return `${kindTitles[data.kind] ?? 'Cleaned result'} · text only — no audio`;
}

// Devices and records are named by words, never by their ids: devices are numbered in the order
// the list first shows them, and a version says what it was made from.
export function recordMeta(data: TranscriptData, deviceNumber: number): string {
  const original = data.kind === 'original';
  const at = original ? data.recorded_at_ms : data.created_at_ms;
  let text = `${at !== null && at !== undefined ? new Date(at).toLocaleString() : ''} · Source device: device ${deviceNumber}`;
  if (!original) text += data.parent_record_id === data.original_record_id ? ' · Made from the original attempt' : ' · Made from another version';
  return text;
}

export function deviceNumbers(records: readonly TranscriptRecord[]): Map<string, number> {
  const numbers = new Map<string, number>();
  for (const r of records) if (!numbers.has(r.origin_device_id)) numbers.set(r.origin_device_id, numbers.size + 1);
  return numbers;
}

// When a record was made: an original when it was recorded, a version when it was saved.
const madeAt = (r: TranscriptRecord) => {
  const data = transcriptText(r);
  return (data?.kind === 'original' ? data.recorded_at_ms : data?.created_at_ms) ?? -Infinity;
};

// Pages come in id order, which says nothing of time: the list shows the newest first. A record
// already listed takes the newer value of a further page.
export function mergeRecords(shown: readonly TranscriptRecord[], page: readonly TranscriptRecord[], first: boolean): TranscriptRecord[] {
  const byId = new Map((first ? [] : shown).map((r) => [r.id, r]));
  for (const r of page) byId.set(r.id, r);
  return [...byId.values()].sort((a, b) => madeAt(b) - madeAt(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function copyLegend(items: number): string {
  if (items === 0) return `This account's synced copies on ${device}`;
  return `This account has ${items} synced ${items === 1 ? 'item' : 'items'} on ${device}`;
}

// What the synced items are: the transcript texts of the account's history kept on this device.
export function copyItemsText(items: number): string | null {
  if (items === 0) return null;
  const what = items === 1 ? 'It is 1 transcript text' : `They are ${items} transcript texts`;
  return `${what} from this account’s history. Settings and dictionary on ${device} stay as they are.`;
}

// Said once signed out, with what happened to the synced items.
export function signedOutText(choice: 'leave' | 'keep' | 'remove' | undefined, items: number): string {
  if (!choice || items === 0) return `Signed out. Recordings, transcripts, settings, dictionary and provider keys stay on ${device}.`;
  const one = items === 1;
  const what = `This account’s ${items} ${one ? 'transcript text' : 'transcript texts'}`;
  if (choice === 'keep') return `Signed out. ${what} ${one ? 'was' : 'were'} copied into ${device}’s own history.`;
  if (choice === 'remove') return `Signed out. ${what} ${one ? 'was' : 'were'} removed from ${device}; nothing in the cloud changed.`;
  return `Signed out. ${what} ${one ? 'stays' : 'stay'} on ${device}, unused until it signs in again.`;
}
