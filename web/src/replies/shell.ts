// The shell's own records: delivery into the focused application, the window, the preferences,
// the storage figures, updates and notices.
import { anything, boolean, list, nullable, number, oneOf, optional, shape, string, type Decoder } from '../decode';

// ---- Delivery ----

export interface DeliveryResult {
  copied: boolean;
  pasted: boolean;
  message: string;
  app?: string;
}

export const deliveryResult: Decoder<DeliveryResult> = shape({ copied: boolean, pasted: boolean, message: string, app: optional(string) });

// The text to paste once the dictation's mode has finished, and whether it is the original.
export interface PreparedDelivery {
  text: string;
  original_used: boolean;
}

export const preparedDelivery: Decoder<PreparedDelivery> = shape({ text: string, original_used: boolean });

// ---- The window and the shell's preferences ----

export const windowState: Decoder<{ maximized: boolean }> = shape({ maximized: boolean });

export interface DesktopPreferences {
  recording?: string;
  cancel?: string;
  toggle?: boolean;
  paste_into?: 'stop' | 'start';
  preserve_clipboard?: boolean;
  private_clipboard?: boolean;
  visibility?: 'recording' | 'always' | 'off';
  placement?: 'bottom' | 'top' | 'remembered';
  position?: unknown;
  scale?: number;
  reduced_motion?: boolean;
  completion_hold_ms?: number;
  auto_dismiss?: boolean;
  panel_colors?: { background: string; wave: string } | null;
}

// The shell sends the whole record; the page saves it back whole, keeping what it does not show.
export const desktopPreferences: Decoder<DesktopPreferences> = shape({
  recording: optional(string),
  cancel: optional(string),
  toggle: optional(boolean),
  paste_into: optional(oneOf('stop', 'start')),
  preserve_clipboard: optional(boolean),
  private_clipboard: optional(boolean),
  visibility: optional(oneOf('recording', 'always', 'off')),
  placement: optional(oneOf('bottom', 'top', 'remembered')),
  position: optional(anything),
  scale: optional(number),
  reduced_motion: optional(boolean),
  completion_hold_ms: optional(number),
  auto_dismiss: optional(boolean),
  panel_colors: optional(nullable(shape({ background: string, wave: string }))),
});

// What this desktop offers for dictation: the mechanism serving each capability (empty: none),
// the shortcut service's answer while it has not said yes ("asking", "declined", "silent"),
// whether the program's own key shortcuts and its keyboard observer work, and the commands the
// user binds in the desktop's own settings where they do not; where the desktop gives the
// triggers itself, the ones it gave the recording and cancel shortcuts, in its words.
export const shortcutDesktop = shape({
  session: string,
  shortcuts: string,
  shortcuts_answer: optional(string),
  keyboard_observer: string,
  paste: string,
  clipboard: string,
  focus: string,
  panel: string,
  own_shortcuts: boolean,
  observing_keys: boolean,
  commands: shape({ start: string, stop: string, toggle: string, cancel: string }),
  assigned: optional(shape({ recording: optional(string), cancel: optional(string) })),
  // Where the desktop asks the user before the paste keystroke: "asking", "granted" or "refused".
  paste_consent: optional(string),
  // Whether the tray icon is up, and the start-up notice the window still owes the user: "" none,
  // "commands" (bind them), "keys" (modifier-only shortcuts fail), "tray" (only the tray is missing).
  tray: optional(boolean),
  notice: optional(string),
  // Which desktop this is, for the words and lines that bind the commands there: "sway", "gnome",
  // "kde" or "" for another.
  desktop: optional(string),
});
export type ShortcutDesktop = ReturnType<typeof shortcutDesktop>;

export interface SystemSettings {
  launch_at_login: boolean;
  sounds: boolean;
  duck_audio: boolean;
}
export const systemSettings: Decoder<SystemSettings> = shape({ launch_at_login: boolean, sounds: boolean, duck_audio: boolean });
export const credentialAnswer: Decoder<'saved' | 'canceled'> = oneOf('saved', 'canceled');
export const onboarding: Decoder<{ completed_version: number; current_version: number }> = shape({ completed_version: number, current_version: number });
export const dataLocation: Decoder<{ root: string }> = shape({ root: string });

// ---- Storage ----

export const storageUsage = shape({ audio_bytes: number, data_bytes: number, data_limit_bytes: number, models_bytes: number, state_bytes: number });
export const deletionPreview = shape({ id: string, recordings: number, jobs: number, history: boolean, before_ms: nullable(number) });
export const deletionResult = shape({ history: boolean, recording_ids: list(string) });

// ---- Updates and notices ----

export const updateStatus = shape({
  installed: string,
  available: nullable(string),
  notes: nullable(string),
  stage: string,
  downloaded: number,
  total: nullable(number),
  checked_at: nullable(number),
  error: nullable(string),
});
export type UpdateStatus = ReturnType<typeof updateStatus>;

export const notice = shape({ path: string, title: string, group: string, kind: string });
export type Notice = ReturnType<typeof notice>;
