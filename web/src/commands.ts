// The shell's commands as the pages call them: for each, the one window that may call it, its
// arguments in the order and with the types the shell's command table declares (a test compares
// the two) and the reader of its reply.
import { anything, boolean, ignored, list, nullable, string, type Decoder } from './decode';
import * as reply from './replies';

interface ArgTypes {
  text: string;
  uuid: string;
  boolean: boolean;
  number: number;
  u64: number;
  u32: number;
  json: unknown;
  object: object;
  one_of: string;
  list_of: string[];
}
export type ArgType = keyof ArgTypes;

export interface Arg<T = unknown, Optional extends boolean = boolean> {
  readonly type: ArgType;
  readonly optional: Optional;
  readonly choices?: readonly string[]; // one_of: the texts the shell accepts
  readonly value?: T; // never set: carries the value's type
}

const req = <K extends ArgType>(type: K): Arg<ArgTypes[K], false> => ({ type, optional: false });
// Absent or null.
const opt = <K extends ArgType>(type: K): Arg<ArgTypes[K], true> => ({ type, optional: true });

// One of a fixed set of texts, absent or null allowed.
const optChoice = <C extends string>(...choices: C[]): Arg<C, true> => ({ type: 'one_of', optional: true, choices });
const oneOf = <C extends string>(...choices: C[]): Arg<C, false> => ({ type: 'one_of', optional: false, choices });
// A list of texts, each one of a fixed set.
const listOf = <C extends string>(...choices: C[]): Arg<C[], false> => ({ type: 'list_of', optional: false, choices });
const categories = listOf('settings', 'dictionary', 'transcripts');

type Args = Record<string, Arg>;
export type WindowLabel = 'main' | 'overlay' | 'tray-menu';

export interface Command<A extends Args = Args, R = unknown> {
  readonly window: WindowLabel;
  readonly args: A;
  readonly reply: Decoder<R>;
}

const on =
  (window: WindowLabel) =>
  <A extends Args, R>(args: A, replyOf: Decoder<R>): Command<A, R> => ({ window, args, reply: replyOf });
const main = on('main');
const trayMenu = on('tray-menu');
const overlay = on('overlay');

export const commands = {
  window_command: main({ command: req('text') }, ignored),
  window_state: main({}, reply.windowState),
  preferences_get: main({}, reply.desktopPreferences),
  preferences_theme: main({ theme: req('object') }, ignored),
  preferences_save: main({ preferences: req('object') }, ignored),
  system_settings_get: main({}, reply.systemSettings),
  system_settings_save: main({ settings: req('object'), changed: opt('text') }, reply.systemSettings),
  shortcut_capture: main({ active: req('boolean') }, ignored),
  shortcut_desktop_get: main({}, reply.shortcutDesktop),
  paste_consent_ask: main({}, reply.shortcutDesktop),
  shortcut_notice_dismiss: main({}, reply.shortcutDesktop),
  shortcut_notice_close_for_good: main({}, reply.shortcutDesktop),
  credential_prompt: main({ provider: req('text') }, reply.credentialAnswer),
  credential_remove: main({ provider: req('text') }, ignored),
  import_model: main({ model: req('text') }, anything),
  onboarding_get: main({}, reply.onboarding),
  onboarding_save: main({ completed: req('boolean') }, reply.onboarding),
  request_quit_command: main({}, ignored),
  legal_open: main({ kind: req('text') }, ignored),
  notices_index: main({}, list(reply.notice)),
  notice_text: main({ path: req('text') }, string),
  notices_folder: main({}, ignored),
  updates_status: main({}, reply.updateStatus),
  updates_check: main({}, reply.updateStatus),
  updates_download: main({}, reply.updateStatus),
  updates_install: main({}, reply.updateStatus),
  updates_cancel: main({}, ignored),
  data_location: main({}, reply.dataLocation),
  open_data_folder: main({}, ignored),

  capture_start: main({ id: req('uuid'), language: req('text') }, reply.recorderStatus),
  capture_stop: main({ transcribe: opt('boolean') }, reply.stopAnswer),
  capture_status: main({}, reply.recorderStatus),
  capture_import: main({ id: req('uuid') }, ignored),
  capture_preview_start: main({ id: req('uuid'), options: req('object') }, ignored),
  list_microphones: main({}, reply.microphones),
  select_microphone: main({ deviceId: opt('text') }, reply.microphones),
  microphone_prefer_built_in: main({ enabled: req('boolean') }, reply.microphones),

  capture_list: main({}, list(reply.savedCapture)),
  capture_get: main({ id: req('uuid') }, nullable(reply.savedCapture)),
  capture_delete: main({ id: req('uuid') }, ignored),
  saved_attempts: main({}, reply.savedAttempts),
  history_delete: main({}, ignored),
  history_resume: main({}, ignored),
  storage_status: main({}, reply.storageUsage),
  storage_preview: main({ beforeMs: opt('u64'), history: req('boolean') }, reply.deletionPreview),
  storage_clear: main({ previewId: req('uuid') }, reply.deletionResult),

  prepare_delivery: main({ jobId: req('uuid') }, reply.preparedDelivery),
  deliver_transcript: main({ sessionId: req('text'), jobId: req('text'), text: req('text') }, reply.deliveryResult),

  session_event: main({ message: req('json') }, ignored),
  session_refused: main({ sessionId: req('text'), code: opt('text') }, ignored),
  session_waiting: main({ count: req('u32') }, ignored),
  quit_ready: main({}, ignored),

  modes_save: main({ settings: req('object') }, reply.modeSettings),

  account_snapshot: main({}, reply.accountSnapshot),
  account_sign_in: main({ attemptId: req('uuid') }, ignored),
  account_reauthenticate: main({ attemptId: req('uuid') }, ignored),
  account_cancel_sign_in: main({ attemptId: req('uuid') }, ignored),
  account_sign_out: main({ localCopy: optChoice('leave', 'keep', 'remove') }, ignored),
  account_switch: main({ attemptId: req('uuid'), localCopy: optChoice('leave', 'keep', 'remove') }, ignored),
  account_local_copy: main({}, reply.localCopySummary),
  account_tasks: main({}, reply.accountTasks),
  account_sensitive: main({ attemptId: req('uuid'), action: req('json'), localCopy: optChoice('leave', 'keep', 'remove') }, ignored),

  transcript_status: main({}, reply.transcriptStatus),
  transcript_preview: main({ mode: oneOf('future_only', 'include_existing') }, reply.transcriptPreview),
  transcript_confirm: main({ id: req('uuid'), trust: req('text') }, ignored),
  transcript_turn_off: main({}, ignored),
  transcript_page: main({ after: opt('uuid'), restore: req('boolean') }, reply.transcriptPage),
  transcript_edit: main({ parent: req('uuid'), text: req('text') }, ignored),
  transcript_delete: main({ id: req('uuid') }, ignored),
  transcript_dismiss_set_aside: main({}, ignored),

  portable_status: main({}, reply.portableStatus),
  portable_dismiss_journal_notice: main({}, reply.portableStatus),
  portable_export: main({}, boolean),
  portable_import_preview: main({ categories, mode: oneOf('merge', 'replace_selected') }, nullable(reply.importPreview)),
  portable_import_apply: main({ importId: req('uuid'), choices: req('object') }, reply.receipt),
  portable_import_discard: main({ importId: req('uuid') }, ignored),
  portable_rollback: main({ importId: req('uuid'), rollbackSnapshotId: req('uuid'), expectedLocalRevision: req('u64') }, reply.receipt),
  portable_theme: main({ id: req('text'), kind: req('text') }, ignored),
  sync_preview: main({ categories, disposition: oneOf('restore_once', 'restore_and_sync') }, reply.syncPreview),
  sync_confirm: main({ importId: req('uuid'), choices: req('object') }, reply.receipt),
  sync_control: main({ action: req('text') }, ignored),
  sync_turn_off: main({ category: oneOf('settings', 'dictionary', 'transcripts') }, ignored),
  sync_resolve: main({ id: req('uuid'), choice: oneOf('incoming', 'local') }, ignored),

  // The plain pages read their replies themselves.
  tray_menu_ready: trayMenu({}, anything),
  tray_menu_command: trayMenu({ id: req('text') }, anything),
  tray_menu_dismiss: trayMenu({}, anything),
  tray_menu_measured: trayMenu({ width: req('number'), height: req('number') }, anything),
  overlay_action: overlay({ action: req('text'), epoch: opt('text'), revision: opt('u64'), nonce: opt('u64'), shown: opt('object') }, anything),
};

export type CommandName = keyof typeof commands;

type ValueOf<A> = A extends Arg<infer T> ? T : never;
type ArgValues<A extends Args> = { [K in keyof A as A[K] extends Arg<unknown, false> ? K : never]: ValueOf<A[K]> } & {
  [K in keyof A as A[K] extends Arg<unknown, false> ? never : K]?: ValueOf<A[K]> | null;
};
export type ArgsOf<N extends CommandName> = ArgValues<(typeof commands)[N]['args']>;
export type ReplyOf<N extends CommandName> = (typeof commands)[N] extends Command<Args, infer R> ? R : never;
// The arguments as a call's rest parameter: optional when the command needs none.
export type ArgsParameter<N extends CommandName> = object extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];

// Each command's reader, typed by its name.
const readers: { [N in CommandName]: Command<Args, ReplyOf<N>> } = commands;
export const readReply = <N extends CommandName>(name: N, value: unknown): ReplyOf<N> => readers[name].reply(value);
