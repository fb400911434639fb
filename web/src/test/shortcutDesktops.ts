// What an X11 desktop and a Wayland one without a shortcut service offer dictation, as the shell
// describes them.
import type { ShortcutDesktop } from '../replies';

export const commands = {
  start: "'/opt/my apps/quorin' --dictation start",
  stop: "'/opt/my apps/quorin' --dictation stop",
  toggle: "'/opt/my apps/quorin' --dictation toggle",
  cancel: "'/opt/my apps/quorin' --dictation cancel",
};
export const x11: ShortcutDesktop = {
  session: 'x11',
  shortcuts: 'XGrabKey',
  keyboard_observer: 'XInput2',
  paste: 'XTest',
  clipboard: 'X11 CLIPBOARD',
  focus: '_NET_ACTIVE_WINDOW',
  panel: 'X11 window',
  own_shortcuts: true,
  observing_keys: true,
  commands,
};
export const wayland: ShortcutDesktop = {
  ...x11,
  session: 'wayland',
  shortcuts: '',
  keyboard_observer: '',
  paste: 'zwp_virtual_keyboard_v1',
  clipboard: 'ext_data_control_v1',
  focus: 'zwlr_foreign_toplevel_manager_v1',
  panel: 'zwlr_layer_shell_v1',
  own_shortcuts: false,
  observing_keys: false,
};
