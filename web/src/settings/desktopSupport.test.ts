import { describe, expect, it } from 'vitest';
import { commands, wayland, x11 } from '../test/shortcutDesktops';
import type { ShortcutDesktop } from '../replies';
import {
  bindingsLead,
  chordHelp,
  desktopBindings,
  desktopKeys,
  desktopRows,
  sessionLead,
  shortcutStepNote,
  shownShortcuts,
  startupNotice,
  swayKeys,
} from './desktopSupport';

describe('what the desktop offers', () => {
  it('says everything works on X11 and binds nothing', () => {
    expect(desktopRows(x11).every((r) => r.available)).toBe(true);
    expect(desktopBindings(x11, false)).toEqual([]);
    expect(sessionLead(x11)).toContain('an X11 session');
  });

  it('names the mechanisms in words and never by their ids', () => {
    for (const d of [x11, wayland]) {
      const shown = desktopRows(d)
        .map((r) => r.detail)
        .join(' ');
      for (const id of ['XGrabKey', 'XInput2', 'XTest', 'CLIPBOARD', '_NET_', 'zwp_', 'zwlr_', 'ext_']) expect(shown).not.toContain(id);
    }
    const rows = Object.fromEntries(desktopRows(wayland).map((r) => [r.title, r]));
    expect(rows['Pasting'].detail).toContain('virtual keyboard');
    expect(rows['Clipboard'].detail).toContain('clipboard manager protocol');
    expect(rows['Floating panel'].detail).toContain('without taking the keyboard focus');
    expect(rows['Shortcuts'].available).toBe(false);
    expect(rows['Shortcuts'].detail).toContain('keyboard settings');
    expect(rows['Shortcuts of modifier keys only'].detail).toContain('released');
  });

  it('says the desktop confirms portal shortcuts once and shows the keys it gave', () => {
    const portal = { ...wayland, shortcuts: 'org.freedesktop.portal.GlobalShortcuts', own_shortcuts: true };
    const waiting = desktopRows(portal)[0];
    expect(waiting.available).toBe(true);
    expect(waiting.detail).toContain('Your desktop asks you to confirm the shortcuts once');
    expect(waiting.detail).not.toContain('org.freedesktop');
    expect(desktopBindings(portal, false)).toEqual([]);
    const given = desktopRows({ ...portal, assigned: { recording: 'Meta+D', cancel: 'Esc' } })[0];
    expect(given.detail).toContain('dictation Super+D, discard Esc');
    // The guide's shortcut step says the same; without them it points to the commands it lists
    // itself, never to the settings, which cannot open during the guide.
    expect(shortcutStepNote(portal)).toContain('Your desktop asks you to confirm the shortcuts once');
    expect(shortcutStepNote({ ...wayland, desktop: '' })).toContain('each command below');
    expect(shortcutStepNote(wayland)).not.toContain('Settings');
    expect(shortcutStepNote(x11)).toBeNull();
  });

  it('says truly how far the desktop has answered for its shortcuts, in the settings and the guide', () => {
    const portal = { ...wayland, shortcuts: 'org.freedesktop.portal.GlobalShortcuts', own_shortcuts: true };
    const cases: { name: string; d: ShortcutDesktop; works: boolean; says: string; binds: boolean }[] = [
      { name: 'waiting at start', d: { ...wayland, shortcuts_answer: 'asking' }, works: false, says: 'Waiting for your desktop to answer', binds: true },
      { name: 'confirming a bind', d: { ...portal, shortcuts_answer: 'asking' }, works: false, says: 'answer its dialog', binds: false },
      // The program's shortcuts do not work: the commands serve meanwhile.
      { name: 'bind turned down', d: { ...portal, shortcuts_answer: 'declined' }, works: false, says: 'to be asked again', binds: true },
      { name: 'session turned down', d: { ...wayland, shortcuts_answer: 'declined' }, works: false, says: 'turned the shortcuts down', binds: true },
      { name: 'never answered', d: { ...wayland, shortcuts_answer: 'silent' }, works: false, says: 'did not answer', binds: true },
      { name: 'in use', d: { ...portal, shortcuts_answer: '' }, works: true, says: 'confirm the shortcuts once', binds: false },
    ];
    for (const c of cases) {
      const row = desktopRows(c.d)[0];
      const note = shortcutStepNote(c.d) ?? '';
      expect(row.available, c.name).toBe(c.works);
      expect(!!row.waiting, c.name).toBe(c.d.shortcuts_answer === 'asking');
      expect(row.detail, c.name).toContain(c.says);
      expect(note, c.name).not.toBe('');
      expect(desktopBindings(c.d, false).length > 0, c.name).toBe(c.binds);
      for (const word of ['asking', 'declined', 'silent', 'portal', 'org.freedesktop']) {
        expect(row.detail, c.name).not.toContain(word);
        expect(note, c.name).not.toContain(word);
      }
    }
  });

  it('says how the desktop answered on keyboard access for the paste, and offers to ask again after a refusal', () => {
    const portal = { ...wayland, paste: 'org.freedesktop.portal.RemoteDesktop' };
    const pasting = (consent?: string) => desktopRows({ ...portal, paste_consent: consent })[2];
    expect(pasting('granted')).toMatchObject({ available: true, askAgain: false });
    expect(pasting('granted').detail).toContain('remote control service');
    expect(pasting('asking').detail).toContain('once you allow keyboard access');
    const refused = pasting('refused');
    expect(refused).toMatchObject({ title: 'Pasting', available: false, askAgain: true });
    expect(refused.detail).toContain('Your desktop refused keyboard access');
    expect(refused.detail).toContain('Ctrl+V');
    // A keyboard the desktop failed to give is no refusal, and may be asked for again all the same.
    const failed = pasting('failed');
    expect(failed).toMatchObject({ available: false, askAgain: true });
    expect(failed.detail).not.toContain('refused');
    for (const consent of [undefined, 'asking', 'refused']) expect(pasting(consent).detail).not.toContain('org.freedesktop');
    // A desktop that asks nothing offers nothing to ask.
    expect(desktopRows(wayland)[2].askAgain).toBe(false);
  });

  it('tells what to do where a capability is missing', () => {
    const bare = { ...wayland, paste: '', clipboard: '', focus: '', panel: '' };
    const rows = Object.fromEntries(desktopRows(bare).map((r) => [r.title, r]));
    expect(rows['Pasting'].detail).toContain('Ctrl+V');
    expect(rows['Clipboard'].detail).toContain('history');
    expect(rows['Floating panel'].detail).toContain('normal window');
    expect(Object.values(rows).filter((r) => r.available)).toEqual([]);
    // Key shortcuts registered but no keyboard observer: only combinations with a key work.
    const noObserver = desktopRows({ ...x11, keyboard_observer: '', observing_keys: false })[1];
    expect(noObserver.detail).toContain('Ctrl+Shift+F9');
  });

  it('lists the commands to bind on a desktop it does not know, the chosen way of recording first', () => {
    const other = { ...wayland, desktop: '' };
    const hold = desktopBindings(other, false);
    expect(hold.map((b) => b.command)).toEqual([commands.start, commands.stop, commands.toggle, commands.cancel]);
    const toggle = desktopBindings(other, true);
    expect(toggle[0]).toEqual({ label: 'Press to start and stop', command: commands.toggle });
    expect(toggle.at(-1)?.command).toBe(commands.cancel);
  });

  it('gives sway whole configuration lines: a start that never repeats while held, and the stop on the release', () => {
    const own = { recording: 'Ctrl+Shift+F9', cancel: 'Ctrl+Shift+F10' };
    expect(desktopBindings(wayland, false, own).map((b) => b.command)).toEqual([
      `bindsym --no-repeat Ctrl+Shift+F9 exec ${commands.start}`,
      `bindsym --release Ctrl+Shift+F9 exec ${commands.stop}`,
      `bindsym --no-repeat Ctrl+Shift+F10 exec ${commands.cancel}`,
    ]);
    expect(desktopBindings(wayland, true, own).map((b) => b.command)).toEqual([
      `bindsym --no-repeat Ctrl+Shift+F9 exec ${commands.toggle}`,
      `bindsym --no-repeat Ctrl+Shift+F10 exec ${commands.cancel}`,
    ]);
    // Every line that starts anything says --no-repeat: a held key repeats a binding otherwise.
    for (const toggle of [false, true]) for (const b of desktopBindings(wayland, toggle, own)) expect(b.command).toMatch(/^bindsym (--no-repeat|--release) /);
    const lead = bindingsLead(wayland, false, own);
    expect(lead).toContain('~/.config/sway/config');
    expect(lead).toContain('swaymsg reload');
    expect(lead).not.toContain('keyboard settings');
    expect(shortcutStepNote(wayland)).toContain('Add the lines below to its configuration.');
    expect(startupNotice({ ...wayland, notice: 'commands' }, own)).toBe(
      'This desktop keeps keyboard shortcuts to itself. To dictate from any application: add these lines to your sway configuration (~/.config/sway/config), then run swaymsg reload.',
    );
  });

  it.each([
    ['Ctrl+Shift+F9', 'Ctrl+Shift+F9'],
    ['Super+Alt+D', 'Mod4+Alt+d'],
    ['Ctrl+Space', 'Ctrl+space'],
    ['Alt+Escape', 'Alt+Escape'],
    ['Super+Alt', 'Ctrl+Shift+F9'],
  ])('names the chord %j as sway binds it: %j', (chord, sway) => expect(swayKeys(chord, 'Ctrl+Shift+F9')).toBe(sway));

  it.each([
    ['gnome', 'Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts', 'GNOME runs a shortcut when its keys are pressed'],
    ['kde', 'System Settings → Keyboard → Shortcuts, choose Add New → Command or Script', 'Plasma runs a shortcut when its keys are pressed'],
  ])('gives %s one key that starts and stops, in the words of its keyboard settings', (desktop, where, press) => {
    const d = { ...wayland, desktop };
    for (const toggle of [false, true]) {
      expect(desktopBindings(d, toggle).map((b) => b.command)).toEqual([commands.toggle, commands.cancel]);
      expect(bindingsLead(d, toggle)).toContain(where);
      expect(bindingsLead(d, toggle)).toContain(press);
    }
    expect(startupNotice({ ...d, notice: 'commands' }, { recording: 'Ctrl+Shift+F9', cancel: 'Ctrl+Shift+F10' })).toContain(where);
  });

  it.each([
    ['CTRL+SHIFT+F9', 'Ctrl+Shift+F9'],
    ['CTRL SHIFT F9', 'Ctrl+Shift+F9'],
    ['<Control><Shift>F9', 'Ctrl+Shift+F9'],
    ['Shift+Ctrl+F9', 'Ctrl+Shift+F9'],
    ['Meta+F7', 'Super+F7'],
    ['LOGO+ALT+a', 'Alt+Super+A'],
    ['CTRL+SPACE', 'Ctrl+Space'],
  ])('shows the trigger %j the desktop gave as %j', (trigger, shown) => expect(desktopKeys(trigger)).toBe(shown));

  it('shows the keys the desktop gave wherever the shortcuts show, and no chord where it runs the commands', () => {
    const own = { recording: 'Ctrl+Shift+F9', cancel: 'Ctrl+Shift+F10' };
    const portal = { ...wayland, shortcuts: 'org.freedesktop.portal.GlobalShortcuts', own_shortcuts: true };
    expect(shownShortcuts(own, null)).toEqual({ ...own, bound: false });
    expect(shownShortcuts(own, x11)).toEqual({ ...own, bound: false });
    expect(shownShortcuts(own, { ...portal, assigned: { recording: 'CTRL SHIFT F8' } })).toEqual({
      recording: 'Ctrl+Shift+F8',
      cancel: own.cancel,
      bound: false,
    });
    for (const d of [wayland, { ...portal, shortcuts_answer: 'declined' }, { ...wayland, shortcuts_answer: 'asking' }])
      expect(shownShortcuts(own, d)).toEqual({ recording: null, cancel: null, bound: true });
  });

  it('offers shortcuts of modifier keys only where the desktop says they work, with the key Linux calls Super', () => {
    expect(chordHelp(x11)).toContain('or Super with another modifier (for example Super+Alt)');
    for (const d of [wayland, { ...x11, observing_keys: false }]) expect(chordHelp(d)).not.toContain('another modifier');
    for (const d of [x11, wayland]) expect(chordHelp(d)).not.toContain('Win');
  });

  it('words the start-up notice the shell says is due, and none when none is', () => {
    const own = { recording: 'Ctrl+Shift+F9', cancel: 'Ctrl+Shift+F10' };
    const portal = { ...wayland, shortcuts: 'org.freedesktop.portal.GlobalShortcuts', own_shortcuts: true, assigned: { recording: 'CTRL+SHIFT+F8' } };
    expect(startupNotice({ ...wayland, notice: '' }, own)).toBeNull();
    expect(startupNotice({ ...x11, notice: undefined }, own)).toBeNull();
    expect(startupNotice({ ...wayland, desktop: '', notice: 'commands' }, own)).toContain(
      'To dictate from any application: add a custom shortcut for each command in the desktop’s keyboard settings.',
    );
    const keys = startupNotice({ ...portal, notice: 'keys' }, own) ?? '';
    expect(keys).toContain('These shortcuts work everywhere on the desktop: dictation Ctrl+Shift+F8, discard Ctrl+Shift+F10.');
    expect(keys).toContain('Shortcuts made only of modifier keys do not work here');
    // A bind the desktop has not confirmed: no key is said to work.
    const unconfirmed = startupNotice({ ...portal, assigned: {}, shortcuts_answer: 'failed', notice: 'keys' }, own) ?? '';
    expect(unconfirmed).not.toContain('work everywhere');
    expect(unconfirmed).toContain('Shortcuts made only of modifier keys do not work here');
    expect(startupNotice({ ...x11, notice: 'tray', tray: false }, own)).toMatch(/^The tray icon is not available on this desktop/);
    expect(startupNotice({ ...wayland, notice: 'commands', tray: false }, own)).toContain('The tray icon is not available');
  });
});
