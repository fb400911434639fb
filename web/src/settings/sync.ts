// Backup, restore and settings sync: the sentences for every code the portable, sync and history
// commands report, and the texts of values, entries, previews, receipts and the sync status.
import { productName } from '../bridge';
import { isFields, textAt, type Fields } from '../decode';
import type { ImportPreview, PortableStatus, Receipt, SyncCategory } from '../replies';
import { providerLabel } from '../ui/format';

export const device = 'this PC';
export const fallbackText = 'That did not work. Nothing was changed.';

export const syncMessages: Record<string, string> = {
  invalid_file: `That file is not a ${productName} settings file, or it is damaged. Nothing was changed.`,
  unsupported_version: 'That file was made by a newer version of Velloran Dictate. Update this app to import it. Nothing was changed.',
  not_signed_in: 'Sign in with Google first.',
  offline: 'Your account could not be reached. Check your connection; everything on this computer keeps working.',
  busy: 'The sync service is busy. It will try again automatically.',
  permission_denied: 'Your account refused this change. Open sync setup again to see its current state.',
  reauth_required: 'Sign in again with the same Google account to continue syncing.',
  superseded: 'The signed-in account changed while this was running. Nothing was applied.',
  consent_changed: 'Sync was changed on another device meanwhile. Start again to see the current state.',
  not_previewed: 'This preview is no longer current. Start again.',
  storage_failed: 'History could not be saved. Check free space and folder permissions; original recordings are retained.',
  invalid_response: 'The sync service sent an unexpected reply. Nothing was applied.',
  unavailable: 'Backup and sync are unavailable right now.',
};

export const notAppliedTexts: Record<string, string> = {
  stale_preview: 'Your settings changed after this preview. Nothing was applied; start again to see a fresh preview.',
  conflict: 'Choose which version to keep for every entry marked “Differs”.',
  storage_failed: 'The change could not be saved, so everything was left as it was.',
  unsupported_version: 'This came from a newer version of Velloran Dictate. Nothing was applied.',
  invalid: 'The result would exceed the dictionary’s limits (200 entries of each kind). Nothing was applied.',
};

export const keptReasonTexts: Record<string, string> = {
  unsupported: 'Velloran Dictate on this computer has no such option.',
  missing_key: 'Add this provider’s key on this computer to use it.',
  model_not_installed: 'Download or import this model on this computer to use it.',
  unknown_model: 'This model is not available here.',
  incompatible_language: 'This language and model combination is not supported here.',
  reasoning_not_supported: 'The model was applied; its reasoning level has no desktop setting.',
  no_matching_mode: 'No mode of that kind exists here.',
};

export const settingLabels: Record<string, string> = {
  ui_language: 'Interface language',
  input_language: 'Spoken language',
  output_language: 'Output language',
  transcription_model: 'Speech model',
  dictation_mode: 'Default mode',
  cleanup: 'Cleanup',
  delivery: 'Pasted text',
  theme: 'Theme',
  polish_instructions: 'Polishing instructions',
};

const languageLabels: Record<string, string> = { en: 'English', he: 'Hebrew', mixed: 'Mixed Hebrew and English' };
export const categoryLabels: Record<SyncCategory, string> = { settings: 'Settings', dictionary: 'Dictionary' };

// A failure of any portable, sync or history command: a known code's sentence, a short text as it
// came, anything else the general sentence.
export function syncMessage(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : failure;
  if (typeof text !== 'string' || text === '') return fallbackText;
  return syncMessages[text] ?? (text.length < 300 ? text : fallbackText);
}

// A reason without a sentence of its own is still said, never shown as its code.
export const notAppliedText = (reason: string) => notAppliedTexts[reason] ?? fallbackText;
export const keptReasonText = (reason: string) => keptReasonTexts[reason] ?? keptReasonTexts.unsupported;
export const settingLabel = (key: string | null | undefined) => (key && settingLabels[key]) || 'A setting';

const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
const languageLabel = (code: string) => languageLabels[code] ?? code;

// A kept setting arrives as its settings record {kind: setting, key, value}; a change as the value.
function bareValue(value: unknown): unknown {
  return isFields(value) && value.kind === 'setting' && 'value' in value ? value.value : value;
}

export function settingValueText(key: string, raw: unknown): string {
  const value = bareValue(raw);
  if (value === undefined || value === null) return 'Not set';
  if (typeof value === 'string') return key === 'ui_language' || key === 'input_language' ? languageLabel(value) : capital(value);
  if (isFields(value)) {
    if (key === 'output_language')
      return value.mode === 'translate' ? `Translate to ${languageLabel(String(value.language ?? ''))}` : 'Keep the spoken language';
    if (key === 'transcription_model') return modelText(value);
    if (key === 'cleanup') return cleanupText(value);
    if (key === 'polish_instructions' && typeof value.instructions === 'string') return polishText(value.instructions, textAt(value, 'formatting', 'rewrite'));
  }
  return JSON.stringify(value);
}

// A model with its provider's name, never the provider's id.
const modelText = (selection: Fields) => `${selection.model} (${providerLabel(String(selection.provider))})`;

function cleanupText(value: Fields): string {
  if (value.mode === 'off') return 'Off';
  const selection = isFields(value.selection) ? value.selection : {};
  const reasoning = typeof value.reasoning === 'string' && value.reasoning !== 'provider_default' ? `, ${value.reasoning} reasoning` : '';
  return `${modelText(selection)}${reasoning}`;
}

function polishText(instructions: string, rewrite: string | undefined): string {
  const first = instructions.split(/\r?\n/)[0];
  const cut = [...first].slice(0, 80).join('');
  return `${cut}${[...instructions].length > 80 ? '…' : ''} (${rewrite ?? 'polished'})`;
}

export function entryText(entry: unknown): string {
  if (!isFields(entry)) return '';
  if (entry.kind === 'correction') return `${entry.from} → ${entry.to}`;
  if (entry.kind === 'snippet') return `“${entry.phrase}” → ${entry.text}`;
  return String(entry.text ?? '');
}

// Setting outcomes that kept the device's own value, counted for the result sentence.
// `restored`: the receipt of setting up sync, whose undo sits in the backup group above.
// `changed`: false where the preview changed nothing here, which leaves nothing to undo.
export function receiptText(sentence: string, receipt: Extract<Receipt, { state: 'applied' }>, restored = false, changed = true): string {
  const kept = Object.values(receipt.outcomes).filter((o) => o.outcome === 'preserved' || o.outcome === 'partial').length;
  const keptText =
    kept === 0
      ? ''
      : kept === 1
        ? ' 1 setting was kept but not applied; see “Not applied on this device”.'
        : ` ${kept} settings were kept but not applied; see “Not applied on this device”.`;
  const undo = !changed ? ` Nothing on ${device} changed.` : restored ? ' You can undo the restore under “Backup and restore”.' : ' You can undo it below.';
  return `${sentence}${keptText}${undo}`;
}

export function syncedAgo(time: number, now: number): string {
  const exact = (now - time) / 60000;
  const minutes = Math.round(exact);
  if (exact < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  return new Date(time).toLocaleString();
}

export const categoryWords = (categories: readonly string[]) => categories.map((c) => c.toLowerCase()).join(' and ');

// Setting up sync restores from the account as an import from a file does, and either can be
// undone; the shell does not say which one came last.
export const undoTitle = 'Undo the last import or restore';

export function undoDetail(last: NonNullable<PortableStatus['last_import']>): string {
  return last.current_revision === last.local_revision
    ? `Puts back the ${categoryWords(last.categories)} you had before the last import from a file or restore from your account.`
    : 'Settings or dictionary changed after the last import or restore, so undoing it would overwrite those changes.';
}

export function keptLine(kept: PortableStatus['kept'][number]): string {
  return `${settingLabel(kept.key)}: ${settingValueText(kept.key, kept.value)}. ${keptReasonText(kept.reason)}`;
}

type Sync = NonNullable<PortableStatus['sync']>;

// A category the shell names that this page does not know reads by its own name.
const labelOf: Partial<Record<string, string>> = categoryLabels;

// What another device's change did here, named with the value it took.
function noticeText(n: Sync['notices'][number]): string {
  if (n.kind === 'account_reset') return `Your ${productName} account’s cloud data was reset or is being deleted. Nothing on this computer was removed.`;
  if (n.kind === 'setting_changed')
    return `${settingLabel(n.key)} on ${device} is now ${settingValueText(n.key ?? '', n.value)}: it was changed on another device.`;
  if (n.kind === 'dictionary_changed') return `The dictionary on ${device} now has the changes made on another device.`;
  const name = (n.category && labelOf[n.category]) || capital(n.category ?? 'Sync');
  return `${name} sync was turned off, or its cloud copy deleted, on another device. ${name} on ${device} stayed as it was.`;
}

export const noticesText = (notices: Sync['notices']) => notices.map(noticeText).join(' ');

export function syncingTitle(sync: Sync): string {
  return `Syncing ${categoryWords(sync.joined)}${sync.paused ? ' — paused on this device' : ''}`;
}

export function syncingDetail(sync: Sync, now: number): string {
  const last = sync.last_success_ms === null ? 'Not synced yet.' : `Last synced ${syncedAgo(sync.last_success_ms, now)}.`;
  const n = sync.conflicts.length;
  // A change made on two devices waits too, for the user rather than the upload.
  const waiting =
    sync.pending === 0
      ? n === 0
        ? 'No changes waiting.'
        : 'No changes waiting to upload.'
      : sync.pending === 1
        ? '1 change waiting to upload.'
        : `${sync.pending} changes waiting to upload.`;
  const choices = n === 0 ? '' : n === 1 ? ' 1 conflict waits for your choice below.' : ` ${n} conflicts wait for your choice below.`;
  const error = sync.last_error ? ` ${syncMessage(sync.last_error)}` : '';
  return `${last} ${waiting}${choices}${error}`;
}

// A conflict side as the page reads it: absent or deleted, a setting's value or an entry.
function sideText(key: string | null, side: unknown): string {
  let value = side;
  if (isFields(value) && value.state === 'deleted') return 'deleted';
  if (isFields(value) && value.state === 'live' && 'data' in value) value = value.data;
  if (value === null || value === undefined) return 'deleted';
  return key ? settingValueText(key, value) : entryText(value);
}

export function conflictTexts(c: Sync['conflicts'][number]): { title: string; here: string; account: string } {
  return {
    title: c.key ? `${settingLabel(c.key)} was changed on two devices` : 'A dictionary entry was changed on two devices',
    here: `On ${device}: ${sideText(c.key, c.local)}`,
    account: `In your account: ${sideText(c.key, c.remote)}`,
  };
}

// Said before the choice: keeping this device's value goes up and changes every other device.
export const keepHereHint = 'Keeping this device’s also changes it on your other devices at their next sync.';

// Said beside a first sync's choices where keeping this device's side uploads it.
export const settingKeepHint = (current: string) => `Unticked, ${current} stays here and your other devices change to it at their next sync.`;
export const entryKeepHint = 'Keep mine also changes it on your other devices at their next sync.';

// Said once a conflict is settled, with the value now in use.
export function resolvedText(c: Sync['conflicts'][number], choice: 'local' | 'incoming'): string {
  const kept = choice === 'local';
  const value = sideText(c.key, kept ? c.local : c.remote);
  const what = c.key ? `value for ${settingLabel(c.key)}: ${value}` : value === 'deleted' ? 'deletion of the dictionary entry' : `dictionary entry: ${value}`;
  return kept ? `Kept this device’s ${what}. Your other devices change to it at their next sync.` : `Now using your account’s ${what}.`;
}

// ---- Import previews ----

export type Choices = Record<string, 'local' | 'incoming'>;

export function isEmptyPreview(p: ImportPreview): boolean {
  const d = p.dictionary;
  return p.settings.length === 0 && d.added.length === 0 && d.conflicts.length === 0 && d.removed.length === 0;
}

// Said of a preview that changes nothing here. An account that lacks what this device would
// upload does not match it, however little a restore would change.
export function unchangedText(p: ImportPreview, uploads?: Partial<Record<SyncCategory, number>>): string | null {
  if (!isEmptyPreview(p)) return null;
  if (!uploads) return 'Nothing would change: everything already matches the file.';
  if ((uploads.settings ?? 0) > 0 || (uploads.dictionary ?? 0) > 0) return `Nothing on ${device} would change.`;
  return 'Nothing would change: everything already matches your account.';
}

// The first sync's confirming action, named for what it does; none where it would do nothing (a
// one-off restore of what this device already holds).
export function syncConfirmLabel(p: ImportPreview, keep: boolean, uploads: Partial<Record<SyncCategory, number>>): string | null {
  if (!isEmptyPreview(p)) return keep ? 'Restore and keep syncing' : 'Restore once';
  if (!keep) return null;
  return (uploads.settings ?? 0) > 0 || (uploads.dictionary ?? 0) > 0 ? 'Upload and keep syncing' : 'Keep syncing';
}

// Every conflict needs a choice before the import can run.
export const choicesComplete = (p: ImportPreview, choices: Choices) => p.conflict_ids.every((id) => choices[id] !== undefined);

export function dictionaryNote(d: ImportPreview['dictionary']): string {
  let text = `${d.added.length} to add, ${d.unchanged} already here`;
  if (d.removed.length > 0) text += `, ${d.removed.length} to remove`;
  text += '.';
  if (d.overlapping === 1) text += ' 1 incoming entry has the same words as one you already have; both are kept.';
  else if (d.overlapping > 1) text += ` ${d.overlapping} incoming entries have the same words as one you already have; both are kept.`;
  if (d.reordered) text += ' Entries are put in a fixed order so every device applies overlapping rules alike.';
  return text;
}

export function cloudNote(cloud: Partial<Record<SyncCategory, number>>, uploads: Partial<Record<SyncCategory, number>>): string {
  let text = `In your account: ${cloud.settings ?? 0} settings and ${cloud.dictionary ?? 0} dictionary entries.`;
  if ((uploads.settings ?? 0) > 0 || (uploads.dictionary ?? 0) > 0)
    text += ` Keeping in sync would upload ${uploads.settings ?? 0} settings and ${uploads.dictionary ?? 0} entries that exist only here.`;
  return text;
}

// The category picker keeps the fixed order whatever order the boxes are ticked in.
export function toggleCategory(chosen: readonly SyncCategory[], category: SyncCategory, on: boolean): SyncCategory[] {
  const next = new Set(chosen);
  if (on) next.add(category);
  else next.delete(category);
  return (['settings', 'dictionary'] as const).filter((c) => next.has(c));
}

// ---- Theme sync ----

export type ThemeRecord = { id: string; kind: 'light' | 'dark' };

// The image's theme wins only when its kind differs from the page's; otherwise the page's is sent.
export function themeStep(current: ThemeRecord, stored: ThemeRecord | null): { select: string } | { send: ThemeRecord } {
  return stored && stored.kind !== current.kind ? { select: stored.id } : { send: current };
}
