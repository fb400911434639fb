// The desktops the fake shell describes to the pages, for the page tests and their unit tests.

// An X11 desktop, where the program takes its shortcuts itself and also offers the dictation
// commands of `program`.
/** @param {string} program */
export function x11Desktop(program) {
  return {
    session: 'x11',
    shortcuts: 'XGrabKey',
    keyboard_observer: 'XInput2',
    paste: 'XTest',
    clipboard: 'X11 CLIPBOARD',
    focus: '_NET_ACTIVE_WINDOW',
    panel: 'X11 window',
    own_shortcuts: true,
    observing_keys: true,
    commands: Object.fromEntries(['start', 'stop', 'toggle', 'cancel'].map((c) => [c, `${program} --dictation ${c}`])),
    desktop: '',
  };
}

// A Wayland desktop that keeps keyboard shortcuts to itself, as sway without a shortcut service:
// the user binds the dictation commands of `program` there.
/** @param {string} program */
export function swayDesktop(program) {
  return {
    ...x11Desktop(program),
    session: 'wayland',
    shortcuts: '',
    keyboard_observer: '',
    paste: 'zwp_virtual_keyboard_v1',
    clipboard: 'ext_data_control_v1',
    focus: 'zwlr_foreign_toplevel_manager_v1',
    panel: 'zwlr_layer_shell_v1',
    own_shortcuts: false,
    observing_keys: false,
    desktop: 'sway',
  };
}
