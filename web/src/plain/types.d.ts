// What the shell sends the plain pages, as far as they read it. They still check each value at run
// time: these types only say what they expect.
import type { ArgsOf, CommandName } from '../commands';
import type { SessionLevel, SessionSnapshot } from '../session/messages';

export type PlainCommand = CommandName & ('tray_menu_ready' | 'tray_menu_command' | 'tray_menu_dismiss' | 'tray_menu_measured' | 'overlay_action');
export type PlainArgs<N extends PlainCommand> = ArgsOf<N>;
// The replies the plain pages read; the others they only wait for.
export type PlainReply<N extends PlainCommand> = N extends 'tray_menu_ready' ? TrayMenu | null : unknown;

export interface Colours {
  bg?: string;
  border?: string;
  text?: string;
  text_muted?: string;
  accent?: string;
  accent_text?: string;
  surface?: string;
  danger?: string;
  kind?: string;
  [token: string]: string | undefined;
}

// ---- The tray menu ----

export interface TrayRow {
  kind?: string;
  id?: string;
  label?: string;
  detail?: string;
  icon?: string;
  tone?: string;
  enabled?: boolean;
  checked?: boolean;
  keys?: boolean;
  since_ms?: number;
  at_ms?: number;
  rows?: TrayRow[];
}

export interface TrayMenu {
  rows?: TrayRow[];
  direction?: string;
  theme?: Colours;
  reduced_motion?: boolean;
  max_width?: number;
  max_height?: number;
}

export type RowButton = HTMLButtonElement & { rowData?: TrayRow };

// ---- The panel ----

export interface PanelPreferences {
  completion_hold_ms?: number;
  auto_dismiss?: boolean;
  reduced_motion?: boolean;
  visibility?: string;
  scale?: number;
  panel_colors?: { background?: string; wave?: string };
}

export type PanelMessage = (SessionSnapshot | SessionLevel) & { kind?: string };

export interface ModelState {
  weights?: { state?: string; downloaded_bytes?: number };
  worker?: { state?: string };
}

export interface PanelNotice {
  session_id?: string | null;
  text?: string;
  detail?: string;
  tone?: string;
  ms?: number;
}

export interface PanelSync {
  preferences?: PanelPreferences | null;
  theme?: Colours | null;
  snapshot?: PanelMessage | null;
  waiting?: number;
  nonce?: number;
}

declare global {
  // Clearing a timer that is not set (null) does nothing, as the platform defines.
  function clearTimeout(id: number | null | undefined): void;
  function clearInterval(id: number | null | undefined): void;
}

export type ShownReport = { session_id: string; state: string; received_ms: number; painted_ms: number; via: string };
