#!/usr/bin/python3
"""The first-run guide of the real program under the test desktop session, from a fresh root with
no settings file, driven only over AT-SPI and keys: the cloud fake's key from the environment, one
practice dictation from the test microphone, launch at login turned on and off (the autostart
entry checked), then the settings opened with Ctrl+, and through the palette (Ctrl+K), the panel
section's legend shown, a Gemini key saved through the key dialog, Ctrl+Alt+F7 refused by shortcut
capture, and a new recording shortcut set through shortcut capture and dictated with. Screenshots of each guide step in Paper and Dark (a
replay of the guide) and of each settings section in Paper.

usage: guide_test.py QUORIN CLOUD_FAKE OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as mw  # noqa: E402
from main_window_test import Atspi, enabled, find, press, wait_for  # noqa: E402

ENTRY = 'com.varnex.quorin.desktop'


def keyval(name):
    from gi.repository import Gdk
    return Gdk.keyval_from_name(name)


def key(name):
    Atspi.generate_keyboard_event(keyval(name), None, Atspi.KeySynthType.SYM)


def keycode(name):
    from gi.repository import Gdk
    found, keys = Gdk.Keymap.get_for_display(Gdk.Display.get_default()).get_entries_for_keyval(keyval(name))
    assert found and keys, name
    return keys[0].keycode


def key_chord(modifier, name):
    """A chord typed on the session's keyboard (XTest through AT-SPI; press and release take key codes)."""
    Atspi.generate_keyboard_event(keycode(modifier), None, Atspi.KeySynthType.PRESS)
    Atspi.generate_keyboard_event(keycode(name), None, Atspi.KeySynthType.PRESSRELEASE)
    Atspi.generate_keyboard_event(keycode(modifier), None, Atspi.KeySynthType.RELEASE)


def shortcut(modifier, name):
    """A chord for the program: typed once its window has the keyboard, or it would reach no one."""
    wait_for('the program\'s window to have the keys', mw.active_window, 30)
    key_chord(modifier, name)


def open_settings():
    """The settings dialog, opened with Ctrl+, from the program's window. When it does not open, the
    failure says where the keys were and whether a second Ctrl+, opens it: lost keys or a page that
    does not open its settings."""
    def dialog():
        return find('dialog', 'Settings')

    shortcut('Control_L', 'comma')
    try:
        return wait_for('the settings dialog', dialog)
    except AssertionError as e:
        focused = [f'{n.get_role_name()} {n.get_name()!r}' for n in mw.walk(mw.program_app())
                   if n.get_state_set().contains(Atspi.StateType.FOCUSED)]
        key_chord('Control_L', 'comma')
        try:
            wait_for('the settings dialog', dialog, 20)
            again = 'opened it'
        except AssertionError:
            again = 'did not open it either'
        raise AssertionError(f'{e}; the keys were at {focused or "nothing"} and a second Ctrl+, {again}') from None


def shown(role, text, under):
    """A node of `role` under `under` whose text contains `text`."""
    for node in mw.walk(under):
        try:
            if node.get_role_name() == role and text in Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)):
                return node
        except Exception:
            pass
    return None


def button(name):
    """An enabled button named `name` (a pressed-state button's name goes on with its text)."""
    def found():
        b = find('push button', name) or find('toggle button', starts=name)
        return b if enabled(b) else None
    return wait_for(f'the button {name!r}', found, 90)


def practice(mic):
    """One practice dictation from the test microphone; the result's quote."""
    mic.speaking = True
    press(button('Record without the shortcut'))
    stop = button('Stop now')
    time.sleep(2.0)
    mic.speaking = False
    press(stop)
    return wait_for('the practice result', lambda: find('block quote', 'What you said'), 90)


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def main():
    if 'QUORIN_DESKTOP_SESSION' not in os.environ:
        print('skipped: needs scripts/desktop-session')
        return 77
    quorin, cloud_fake, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    mic = mw.Microphone()
    run = mw.Run(quorin, cloud_fake, out)
    for name in ('settings.json', 'onboarding.json'):  # a fresh root
        os.remove(os.path.join(run.root, 'State', name))
    config = os.path.join(run.tmp, 'config')
    os.environ['XDG_CONFIG_HOME'] = config
    entry = os.path.join(config, 'autostart', ENTRY)
    shots = [0]
    theme = ['paper']

    def shoot(name):
        shots[0] += 1
        run.shoot(f'{shots[0]:02d}-{name}-{theme[0]}')

    try:
        # The guide replaces the home page, so the program is up once its first button is.
        start_program(run, 'guide.log')
        button('Set up Velloran Dictate')
        shoot('guide-welcome')
        press(button('Set up Velloran Dictate'))
        wait_for('the voice step', lambda: find('heading', 'What will you dictate in?'))
        shoot('guide-voice')
        press(button('Continue'))
        wait_for('the engine step', lambda: find('heading', 'Choose what does the transcribing'))
        press(button('Use a cloud provider'))
        press(button('Use OpenAI'))
        continue_button = wait_for('Continue enabled on the engine step',
                                   lambda: (lambda b: b if enabled(b) else None)(find('push button', 'Continue')), 60)
        shoot('guide-engine')
        press(continue_button)
        wait_for('the shortcut step', lambda: find('heading', 'Your dictation shortcut'))
        shoot('guide-shortcut')
        press(button('Continue'))
        wait_for('the practice step', lambda: find('heading', 'Now say something'))
        shoot('guide-practice')
        said = practice(mic)
        # The quote holds the words in a paragraph of their own direction.
        heard = mw.texts(said)
        assert mw.TRANSCRIPT in heard, heard
        shoot('guide-practice-result')
        press(button('Continue'))
        wait_for('the closing step', lambda: find('heading', 'You are set up'))
        shoot('guide-ready')

        switch = wait_for('the launch-at-login switch',
                          lambda: (lambda s: s if enabled(s) else None)(
                              find('toggle button', 'Start Velloran Dictate when I sign in')
                              or find('switch', 'Start Velloran Dictate when I sign in')))
        assert not checked(switch) and not os.path.exists(entry)
        press(switch)
        wait_for('the autostart entry', lambda: os.path.exists(entry))
        assert os.stat(entry).st_mode & 0o777 == 0o600
        with open(entry) as f:
            text = f.read()
        assert f'"--user-root" "{run.root}"' in text and '"--autostart"' in text, text
        wait_for('the switch on', lambda: checked(switch))
        press(switch)
        wait_for('the autostart entry removed', lambda: not os.path.exists(entry))

        press(button('Start using Velloran Dictate'))
        wait_for('the home page', lambda: find('list', 'Saved dictations'))

        dialog = open_settings()
        sections = ['Speech engine', 'Shortcuts & pasting', 'Microphone & sound', 'Floating panel', 'API keys',
                    'General', 'Appearance']
        for name in sections:
            item = wait_for(f'the section {name}', lambda: find('push button', starts=name, under=dialog))
            press(item)
            wait_for(f'the {name} heading', lambda: find('heading', name, under=dialog))
            if name == 'Floating panel':
                wait_for('the panel legend', lambda: find('heading', 'What the panel tells you', under=dialog))
            shoot('settings-' + name.split()[0].lower().replace('&', ''))
        press(find('push button', 'Close settings'))
        wait_for('the settings closed', lambda: find('dialog', 'Settings') is None)

        shortcut('Control_L', 'k')
        field = wait_for('the palette', lambda: find('combo box', 'Search dictations, settings and actions')
                         or find('entry', 'Search dictations, settings and actions'))
        Atspi.generate_keyboard_event(0, 'launch', Atspi.KeySynthType.STRING)
        wait_for('the setting among the results',
                 lambda: find('list item', starts='Launch Velloran Dictate at login') or find('option', starts='Launch'))
        key('Return')
        dialog = wait_for('the settings opened from the palette', lambda: find('dialog', 'Settings'))
        wait_for('its search for the setting', lambda: find('heading', 'Search', under=dialog))
        press(find('push button', 'Close settings'))
        wait_for('the settings closed', lambda: find('dialog', 'Settings') is None)

        # A cloud key through the key dialog: typed into the system dialog, never into the page.
        dialog = open_settings()
        press(wait_for('the keys section', lambda: find('push button', starts='API keys', under=dialog)))
        wait_for('no Gemini key yet', lambda: find('static', 'No key', under=dialog) or find('label', 'No key', under=dialog)
                 or 'No key' in mw.texts(dialog))
        gemini = wait_for('the Gemini row', lambda: find('panel', 'Gemini key', under=dialog))
        press(wait_for('its Add key button', lambda: find('push button', 'Add key…', under=gemini)))
        wait_for('the key dialog', lambda: find('dialog', 'Velloran Dictate API key') or find('frame', 'Velloran Dictate API key')
                 or find('alert', 'Velloran Dictate API key'))
        time.sleep(0.5)
        Atspi.generate_keyboard_event(0, 'sk-test-guide-key', Atspi.KeySynthType.STRING)
        key('Return')
        wait_for('the Gemini key stored', lambda: find('push button', 'Replace key…', under=gemini), 60)
        assert os.path.exists(os.path.join(run.root, 'State', 'credentials', 'gemini.cred'))
        shoot('settings-keys-saved')

        # A new recording shortcut through shortcut capture, then a dictation with it.
        press(wait_for('the shortcuts section', lambda: find('push button', starts='Shortcuts', under=dialog)))
        press(button('Change the record and stop shortcut…'))
        capture = wait_for('the capture dialog', lambda: find('dialog', 'Set the record and stop shortcut'))
        # Ctrl+Alt+F7 never reaches the page (the X server keeps it for switching consoles): the
        # shell's keyboard observer reports it and the dialog refuses it.
        console = [keycode(k) for k in ('Control_L', 'Alt_L', 'F7')]

        def refused():
            # The shell turns capture on as the dialog opens, on a loaded machine a moment later.
            for code in console:
                Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.PRESS)
            for code in reversed(console):
                Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.RELEASE)
            time.sleep(0.5)
            return shown('notification', 'switches the desktop', capture)
        wait_for('the console-switch chord refused', refused, 60, 0.5)
        chord = [keycode(k) for k in ('Control_L', 'Shift_L', 'F7')]
        for code in chord:
            Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.PRESS)
        for code in reversed(chord):
            Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.RELEASE)
        wait_for('the new shortcut shown', lambda: find('panel', 'Ctrl+Shift+F7', under=dialog) or find('section', 'Ctrl+Shift+F7'))
        # The dialog shows the chord as it is pressed; the saved preferences follow a moment later.
        def saved_shortcut():
            try:
                with open(os.path.join(run.root, 'State', 'preferences.json')) as f:
                    return '"recording":"Ctrl+Shift+F7"' in f.read().replace(' ', '')
            except FileNotFoundError:
                return False
        wait_for('the new shortcut saved', saved_shortcut, 30)
        press(find('push button', 'Close settings'))
        wait_for('the settings closed', lambda: find('dialog', 'Settings') is None)
        before = len(run.rows())
        mic.speaking = True
        for code in chord:
            Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.PRESS)
        wait_for('the recording started by the new shortcut', lambda: find('push button', 'Stop'), 30)
        time.sleep(2.0)
        for code in reversed(chord):
            Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.RELEASE)
        mic.speaking = False
        wait_for('the dictation by the new shortcut in the history',
                 lambda: sum(mw.TRANSCRIPT in (r.get_name() or '') for r in run.rows()) > before, 90)
        # The guide again, replayed in Dark, for its screenshots.
        assert run.stop() == 0, 'the program did not end cleanly'
        mw.store_theme(run.root, 'dark')
        with open(os.path.join(run.root, 'State', 'onboarding.json'), 'w') as f:
            f.write('{"completed_version":0}')
        theme[0] = 'dark'
        start_program(run, 'dark.log')
        button('Set up Velloran Dictate')
        shoot('guide-welcome')
        press(button('Set up Velloran Dictate'))
        for step, heading in (('voice', 'What will you dictate in?'), ('engine', 'Choose what does the transcribing'),
                              ('shortcut', 'Your dictation shortcut')):
            wait_for(heading, lambda: find('heading', heading))
            shoot('guide-' + step)
            press(button('Continue'))
        wait_for('the practice step', lambda: find('heading', 'Now say something'))
        practice(mic)
        shoot('guide-practice')
        press(button('Continue'))
        wait_for('the closing step', lambda: find('heading', 'You are set up'))
        shoot('guide-ready')
        print(f'ok: the guide from a fresh root to a working dictation; settings by keys; screenshots in {out}')
        return 0
    except AssertionError as e:
        return mw.report_failure(run, e)
    finally:
        mic.stop = True
        run.close()


def start_program(run, log_name):
    """Starts the program as Run.start does, without waiting for the home page."""
    import subprocess
    env = dict(os.environ, OPENAI_API_KEY=mw.KEY, QUORIN_OPENAI_BASE_URL=run.fake_address, ASAN_OPTIONS='detect_leaks=0')
    run.log = open(os.path.join(run.tmp, log_name), 'w')
    run.program = subprocess.Popen([run.quorin, '--user-root', run.root], env=env, stdout=run.log,
                                   stderr=subprocess.STDOUT)
    mw.program_pid = run.program.pid


if __name__ == '__main__':
    sys.exit(main())
