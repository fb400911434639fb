// What this desktop lets dictation do, in the user's words: the shell names the mechanism behind
// each capability, and the page says what it means and, where something is missing, what to do.
import { useEffect } from 'react';
import { callCommand, productName, subscribe } from '../bridge';
import { type Loaded, useLoaded } from '../ui/loaded';
import type { ShortcutDesktop } from '../replies';
import { defaultShortcuts } from '../shortcuts/capture';

const lowerFirst = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);

export interface DesktopRow {
  title: string;
  detail: string;
  available: boolean;
  waiting?: boolean; // the desktop has not answered yet
  // The desktop refused something the user may ask for again.
  askAgain?: boolean;
}

export interface Binding {
  label: string;
  command: string;
}

const has = (name: string, ...parts: string[]) => parts.some((p) => name.toLowerCase().includes(p.toLowerCase()));

const isPortal = (d: ShortcutDesktop) => has(d.shortcuts, 'portal', 'globalshortcuts');

// The desktop runs no key shortcut of the program's own: it keeps the keys to itself, or its
// shortcut service turned the program's down or never answered. The dictation commands bound in
// its keyboard settings serve instead.
export const keysKept = (d: ShortcutDesktop) => !d.own_shortcuts || (isPortal(d) && (d.shortcuts_answer === 'declined' || d.shortcuts_answer === 'silent'));

const modifierNames: Record<string, string> = {
  ctrl: 'Ctrl',
  control: 'Ctrl',
  primary: 'Ctrl',
  alt: 'Alt',
  mod1: 'Alt',
  shift: 'Shift',
  super: 'Super',
  meta: 'Super',
  logo: 'Super',
  win: 'Super',
  mod4: 'Super',
};
const modifierOrder = ['Ctrl', 'Alt', 'Shift', 'Super'];

// A trigger as the desktop's shortcut service words it ("CTRL+SHIFT+F9", "CTRL SHIFT F9",
// "<Control><Shift>F9", "Meta+F7") in the keys' names and order the pages use elsewhere
// ("Ctrl+Shift+F9", "Super+F7").
export function desktopKeys(trigger: string): string {
  const parts = trigger
    .replace(/<([^>]+)>/g, '$1+')
    .split(/[+\s]+/)
    .filter((p) => p !== '');
  const modifiers = new Set<string>();
  const keys: string[] = [];
  for (const part of parts) {
    const modifier = modifierNames[part.toLowerCase()];
    if (modifier) modifiers.add(modifier);
    else keys.push(part.length === 1 ? part.toUpperCase() : /^[A-Z]{2,}$/.test(part) ? part[0] + part.slice(1).toLowerCase() : part);
  }
  return [...modifierOrder.filter((m) => modifiers.has(m)), ...keys].join('+');
}

// The desktop's shortcut service decides the keys: say which it gave, and where to change them.
function portalShortcutsDetail(d: ShortcutDesktop): string {
  if (d.shortcuts_answer === 'asking') return 'Your desktop asks you to confirm the shortcuts once: answer its dialog. It may give them other keys.';
  if (d.shortcuts_answer)
    return `Your desktop has not confirmed the shortcuts, so they do not work yet. Change one here, or start ${productName} again, to be asked again.`;
  const given = [
    d.assigned?.recording && `dictation ${desktopKeys(d.assigned.recording)}`,
    d.assigned?.cancel && `discard ${desktopKeys(d.assigned.cancel)}`,
  ].filter(Boolean);
  const keys = given.length ? ` It gave them these keys: ${given.join(', ')}.` : '';
  return `Your desktop asks you to confirm the shortcuts once, and may give them other keys.${keys} Change them in your desktop’s keyboard settings.`;
}

// Why the commands serve where the desktop's shortcut service does not, in a few words.
function withoutServiceReason(d: ShortcutDesktop): string {
  if (d.shortcuts_answer === 'declined') return `Your desktop turned the shortcuts down; ${productName} asks again when it next starts.`;
  if (d.shortcuts_answer === 'silent') return `Your desktop’s shortcut service did not answer; ${productName} asks again when it next starts.`;
  return 'This desktop keeps keyboard shortcuts to itself.';
}

function shortcutsDetail(d: ShortcutDesktop): string {
  if (!d.own_shortcuts && d.shortcuts_answer === 'asking')
    return 'Waiting for your desktop to answer whether it takes the shortcuts. Until it does, the commands below work from its keyboard settings.';
  if (!d.own_shortcuts) return `${withoutServiceReason(d)} Add the shortcuts in its keyboard settings with the commands below.`;
  if (isPortal(d)) return portalShortcutsDetail(d);
  if (has(d.shortcuts, 'xgrabkey')) return 'Registered with the X server.';
  return 'Registered with the desktop.';
}

// The desktop gave no keyboard for the paste: refused, or failed for another reason.
function keyboardDenied(d: ShortcutDesktop): boolean {
  return d.paste_consent === 'refused' || d.paste_consent === 'failed';
}

function pasteDetail(d: ShortcutDesktop): string {
  const name = d.paste;
  if (!name) return 'Not on this desktop: the text is left on the clipboard; paste it yourself with Ctrl+V (Ctrl+Shift+V in a terminal).';
  if (has(name, 'virtual_keyboard', 'virtual-keyboard')) return 'One paste keystroke through the compositor’s virtual keyboard.';
  if (d.paste_consent === 'refused')
    return 'Your desktop refused keyboard access, so the text is left on the clipboard: paste it yourself with Ctrl+V (Ctrl+Shift+V in a terminal), or ask again.';
  if (d.paste_consent === 'failed')
    return 'Your desktop gave no keyboard access, so the text is left on the clipboard: paste it yourself with Ctrl+V (Ctrl+Shift+V in a terminal), or ask again.';
  if (d.paste_consent === 'asking')
    return 'One paste keystroke through the desktop’s remote control service, once you allow keyboard access when your desktop asks.';
  if (has(name, 'remotedesktop', 'remote_desktop', 'portal')) return 'One paste keystroke through the desktop’s remote control service.';
  if (has(name, 'xtest')) return 'One paste keystroke through the X server.';
  return 'One paste keystroke.';
}

function clipboardDetail(name: string): string {
  if (!name) return 'Not on this desktop: copy the text from the history instead.';
  if (has(name, 'data_control', 'data-control'))
    return 'Through the compositor’s clipboard manager protocol; your previous clipboard can come back after the paste.';
  if (has(name, 'xwayland')) return 'The X11 clipboard, which this desktop shares with its other applications.';
  return 'The X11 clipboard; your previous clipboard can come back after the paste.';
}

function focusDetail(name: string): string {
  if (!name) return 'Not known here: the text goes wherever the keyboard focus is, with Ctrl+V, and writing modes do not see the application.';
  if (has(name, 'foreign_toplevel', 'foreign-toplevel')) return 'Known from the compositor’s list of windows.';
  if (has(name, 'at-spi', 'atspi')) return 'Known from the accessibility service, for applications that take part in it.';
  return 'Known from the desktop’s active window.';
}

function panelDetail(name: string): string {
  if (has(name, 'layer')) return 'Floats above other windows without taking the keyboard focus.';
  if (name && !has(name, 'wayland')) return 'A small window above the others that never takes the keyboard focus.';
  return 'Shown as a normal window: this desktop has no way to keep it above the others.';
}

function keysDetail(d: ShortcutDesktop): string {
  if (d.keyboard_observer && d.observing_keys) return 'Available: shortcuts such as Super+Ctrl work, and a held shortcut stops once every key is up.';
  if (!d.own_shortcuts) return 'Not on this desktop: hold to talk ends when the desktop runs the stop command as the keys are released.';
  return 'Not on this desktop: use a combination with a key, such as Ctrl+Shift+F9.';
}

// The rows of "This desktop", in the order a dictation meets them.
export function desktopRows(d: ShortcutDesktop): DesktopRow[] {
  return [
    {
      title: 'Shortcuts',
      detail: shortcutsDetail(d),
      available: d.own_shortcuts && (!isPortal(d) || !d.shortcuts_answer),
      waiting: d.shortcuts_answer === 'asking',
    },
    { title: 'Shortcuts of modifier keys only', detail: keysDetail(d), available: !!d.keyboard_observer && d.observing_keys },
    { title: 'Pasting', detail: pasteDetail(d), available: !!d.paste && !keyboardDenied(d), askAgain: keyboardDenied(d) },
    { title: 'Clipboard', detail: clipboardDetail(d.clipboard), available: !!d.clipboard },
    { title: 'The application you dictate into', detail: focusDetail(d.focus), available: !!d.focus },
    { title: 'Floating panel', detail: panelDetail(d.panel), available: !!d.panel },
  ];
}

export function sessionLead(d: ShortcutDesktop): string {
  const kind = d.session === 'wayland' ? 'a Wayland session' : d.session === 'x11' ? 'an X11 session' : 'this session';
  return `What ${productName} can do in ${kind}.`;
}

// A chord as sway's bindsym names it: Super is Mod4, letters are lower case, and a chord of
// modifiers only (which sway cannot bind to a press and a release) gives way to `fallback`.
export function swayKeys(chord: string, fallback: string): string {
  const parts = chord.split('+').map((p) => p.trim());
  const modifiers: Record<string, string> = { CTRL: 'Ctrl', CONTROL: 'Ctrl', SHIFT: 'Shift', ALT: 'Alt', SUPER: 'Mod4', WIN: 'Mod4', META: 'Mod4' };
  const key = parts.at(-1) ?? '';
  if (modifiers[key.toUpperCase()]) return chord === fallback ? fallback : swayKeys(fallback, fallback);
  const named: Record<string, string> = { SPACE: 'space', ESCAPE: 'Escape', BACKSPACE: 'BackSpace' };
  const last = named[key.toUpperCase()] ?? (key.length === 1 ? key.toLowerCase() : key.toUpperCase());
  return [...parts.slice(0, -1).map((p) => modifiers[p.toUpperCase()] ?? p), last].join('+');
}

// Desktops whose keyboard settings run a command only when keys are pressed: one key starts and
// stops, and no hold to talk is offered there.
const pressOnly = (d: ShortcutDesktop) => d.desktop === 'gnome' || d.desktop === 'kde';

// The commands to bind in the desktop's settings, the chosen way of recording first; none where
// the program's own shortcuts work. On sway, whole configuration lines with the program's keys
// (`own`): a press that never repeats while held, and a stop on the release.
export function desktopBindings(d: ShortcutDesktop, toggle: boolean, own: { recording: string; cancel: string } = defaultShortcuts): Binding[] {
  if (!keysKept(d)) return [];
  const discard = { label: 'Discard the dictation', command: d.commands.cancel };
  const press = { label: 'Press to start and stop', command: d.commands.toggle };
  if (d.desktop === 'sway') {
    const keys = swayKeys(own.recording, defaultShortcuts.recording);
    const line = (flag: string, command: string, on = keys) => `bindsym ${flag} ${on} exec ${command}`;
    const recording = toggle
      ? [{ ...press, command: line('--no-repeat', press.command) }]
      : [
          { label: 'Hold to talk: starts when the keys are pressed', command: line('--no-repeat', d.commands.start) },
          { label: 'Hold to talk: stops when they are released', command: line('--release', d.commands.stop) },
        ];
    return [...recording, { ...discard, command: line('--no-repeat', discard.command, swayKeys(own.cancel, defaultShortcuts.cancel)) }];
  }
  if (pressOnly(d)) return [press, discard];
  const hold = [
    { label: 'Hold to talk: when the keys are pressed', command: d.commands.start },
    { label: 'Hold to talk: when the keys are released', command: d.commands.stop },
  ];
  return [...(toggle ? [press, ...hold] : [...hold, press]), discard];
}

// Where this desktop binds the commands, in its own words.
function bindingPlace(d: ShortcutDesktop): string {
  if (d.desktop === 'sway') return 'Add these lines to your sway configuration (~/.config/sway/config), then run swaymsg reload.';
  if (d.desktop === 'gnome')
    return 'In Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts, add a shortcut for each command: a name, the command and its keys.';
  if (d.desktop === 'kde') return 'In System Settings → Keyboard → Shortcuts, choose Add New → Command or Script for each command, then give it its keys.';
  return 'Add a custom shortcut for each command in the desktop’s keyboard settings.';
}

// How the bound keys record on this desktop.
function bindingKeysNote(d: ShortcutDesktop, toggle: boolean, own: { recording: string; cancel: string }): string {
  if (d.desktop === 'sway') {
    const keys = `${swayKeys(own.recording, defaultShortcuts.recording)} and ${swayKeys(own.cancel, defaultShortcuts.cancel)}`;
    const held = toggle
      ? '--no-repeat keeps a held key from starting and stopping again.'
      : '--no-repeat starts one dictation while the keys are held, and --release stops it when they are let go.';
    return `They use ${keys}; put other keys in their place if you like. ${held}`;
  }
  if (pressOnly(d))
    return `${d.desktop === 'gnome' ? 'GNOME' : 'Plasma'} runs a shortcut when its keys are pressed, not when they are let go: press once to start and once more to stop.`;
  return holdToTalkNote;
}

// The words above the commands wherever they are listed.
export function bindingsLead(d: ShortcutDesktop, toggle: boolean, own: { recording: string; cancel: string } = defaultShortcuts): string {
  return `${bindingPlace(d)} ${bindingKeysNote(d, toggle, own)}`;
}

// Whether this desktop's bindings can hold to talk (the guide offers the choice only there).
export const holdsToTalk = (d: ShortcutDesktop) => !pressOnly(d);

// The shortcuts as the pages name them: the keys the desktop's shortcut service gave them, where it
// gave them; none where the desktop runs the dictation commands on shortcuts of its own (`bound`);
// else the program's own. Until the desktop is known, the program's own.
export function shownShortcuts(
  own: { recording: string | null; cancel: string | null },
  d: ShortcutDesktop | null,
): { recording: string | null; cancel: string | null; bound: boolean } {
  if (d && keysKept(d)) return { recording: null, cancel: null, bound: true };
  const given = (which: 'recording' | 'cancel') => {
    const trigger = d && isPortal(d) ? d.assigned?.[which] : undefined;
    return trigger ? desktopKeys(trigger) : own[which];
  };
  return { recording: given('recording'), cancel: given('cancel'), bound: false };
}

export function shownShortcut(chord: string | null, d: ShortcutDesktop | null): { chord: string | null; bound: boolean } {
  const shown = shownShortcuts({ recording: chord, cancel: null }, d);
  return { chord: shown.recording, bound: shown.bound };
}

// The guide's word on the shortcut step where the desktop has a say in the shortcuts; none where
// they simply work. The guide lists the commands to bind itself: it never sends the user to
// Settings, which cannot open while it runs.
export function shortcutStepNote(d: ShortcutDesktop): string | null {
  if (!d.own_shortcuts && d.shortcuts_answer === 'asking')
    return 'Waiting for your desktop to answer whether it takes the shortcuts. Until it does, the commands below work from its keyboard settings.';
  if (isPortal(d) && d.shortcuts_answer === 'asking')
    return 'Your desktop asks you to confirm the shortcuts once: answer its dialog. It may give them other keys; you can change them later in its keyboard settings.';
  if (keysKept(d))
    return `${withoutServiceReason(d)} ${d.desktop === 'sway' ? 'Add the lines below to its configuration.' : 'Add a shortcut for each command below in its keyboard settings.'}`;
  if (isPortal(d) && d.shortcuts_answer) return portalShortcutsDetail(d);
  if (isPortal(d))
    return 'Your desktop asks you to confirm the shortcuts once, and may give them other keys; you can change them later in its keyboard settings.';
  return null;
}

// How a desktop not known here binds hold to talk.
const holdToTalkNote = 'Desktops that can run a command when keys are released (sway, Hyprland) give hold to talk; elsewhere use press to start and stop.';

// The help under the shortcuts: what a combination may be made of on this desktop.
export function chordHelp(d: ShortcutDesktop | null): string {
  const modifierOnly = !d || (!!d.keyboard_observer && d.observing_keys);
  return `Use Ctrl, Alt, Shift or Super with a key${modifierOnly ? ', or Super with another modifier (for example Super+Alt)' : ''}. The desktop may refuse combinations it already uses. F12 is reserved for debuggers. Record and cancel need different combinations.`;
}

// The window's start-up notice on the desktop's shortcuts, once the shell says one is due: the
// commands to bind where the desktop keeps the keys, or which shortcuts work where shortcuts of
// modifier keys only do not; the tray's absence besides.
export function startupNotice(d: ShortcutDesktop, own: { recording: string | null; cancel: string | null }): string | null {
  if (!d.notice) return null;
  const tray =
    d.tray === false ? ` The tray icon is not available on this desktop; ${productName} keeps running without it, and closing its window minimises it.` : '';
  if (d.notice === 'commands') return `${withoutServiceReason(d)} To dictate from any application: ${lowerFirst(bindingPlace(d))}${tray}`;
  if (d.notice === 'keys') {
    const shown = shownShortcuts(own, d);
    // Keys the desktop's shortcut service has not confirmed are never said to work.
    const confirmed = !isPortal(d) || !d.shortcuts_answer;
    const works = confirmed ? [shown.recording && `dictation ${shown.recording}`, shown.cancel && `discard ${shown.cancel}`].filter(Boolean).join(', ') : '';
    return `${works ? `These shortcuts work everywhere on the desktop: ${works}. ` : ''}Shortcuts made only of modifier keys do not work here; Record and Stop remain available in the window.${tray}`;
  }
  return tray.trim() || null;
}

// The desktop's answer as the page shows it, read again each second while the desktop is still
// answering (it may be asking the user), and whenever `key` changes.
export function useShortcutDesktop(enabled: boolean, key: string): Loaded<ShortcutDesktop> {
  const loaded = useLoaded<ShortcutDesktop>(() => (enabled ? callCommand('shortcut_desktop_get') : Promise.reject(new Error('no shell'))), `${enabled}|${key}`);
  // While the desktop asks the user (for the shortcuts, or keyboard access), its answer shows as soon as it is given.
  const asking = loaded.value?.shortcuts_answer === 'asking' || loaded.value?.paste_consent === 'asking';
  const { reload } = loaded;
  // The shell announces each change of the desktop's mechanisms (a shortcut service that went away).
  useEffect(() => (enabled ? subscribe('quorin-desktop', reload) : undefined), [enabled, reload]);
  useEffect(() => {
    if (!asking) return;
    const timer = setTimeout(reload, 1000);
    return () => clearTimeout(timer);
  }, [asking, loaded.value, reload]);
  return loaded;
}
