#!/usr/bin/python3
"""The account section of the real program under the test desktop session, driven only over AT-SPI,
against the sign-in and document-store fakes: a second user root dictates, signs in and enrols its
existing history, which its sync pass uploads; then, in Paper and in Dark, a fresh root signs in,
previews and turns on transcript history, restores the other root's transcript from the account,
signs out keeping the local copy (which it still reads signed out), signs in again and signs out
removing it. Screenshots of every step in each theme.

usage: account_view_test.py QUORIN CLOUD_FAKE ACCOUNT_FAKES BROWSER_DIR OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as mw  # noqa: E402
from guide_test import key_chord  # noqa: E402
from main_window_test import Atspi, enabled, find, press, wait_for  # noqa: E402

CLIENT_ID = '123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com'


class Root(mw.Run):
    """A user root of the program, started with the account fakes and the fake browser."""

    def __init__(self, quorin, cloud_fake, out, account_env, browser_dir, theme=None):
        super().__init__(quorin, cloud_fake, out)
        self.account_env, self.browser_dir = account_env, browser_dir
        if theme:
            mw.store_theme(self.root, theme)

    def start(self, log_name):
        saved = dict(os.environ)
        os.environ.update(dict(e.split('=', 1) for e in self.account_env))
        os.environ['PATH'] = self.browser_dir + ':' + saved['PATH']
        try:
            super().start(log_name)
        finally:
            os.environ.clear()
            os.environ.update(saved)


def button(name, under=None, starts=False, limit=60):
    def found():
        b = find('push button', None if starts else name, starts=name if starts else None, under=under)
        return b if enabled(b) else None
    return wait_for(f'the button {name!r}', found, limit)


def shows(text, under):
    """Whether any node under `under` shows `text`, whatever its role."""
    for node in mw.walk(under or mw.program_app()):
        try:
            if text in Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or text in (node.get_name() or ''):
                return True
        except Exception:
            pass
    return False


def says(text, under=None, limit=60):
    return wait_for(f'the text {text!r}', lambda: shows(text, under), limit)


def account_section():
    key_chord('Control_L', 'comma')
    dialog = wait_for('the settings dialog', lambda: find('dialog', 'Settings'))
    press(button('Account & sync', under=dialog, starts=True))
    wait_for('the account heading', lambda: find('heading', 'Account & sync', under=dialog))
    says('No account needed', dialog)
    return dialog


def into_view(node):
    """Focuses a control, which scrolls it into view for the screenshot."""
    Atspi.Component.grab_focus(node)
    time.sleep(0.3)


def sign_in(dialog):
    press(button('Sign in with Google', under=dialog))
    says('Signed in with Google. Signing in uploaded nothing', dialog, 120)


def enrol(dialog, mode, shoot=None):
    """Previews and turns on transcript history; `shoot` names the preview's screenshot."""
    press(button('Set up history…', under=dialog))
    setup = wait_for('the history set-up', lambda: find('dialog', 'Set up transcript history'))
    radio = wait_for('the mode', lambda: find('radio button', starts=mode, under=setup))
    press(radio)
    press(button('Preview history upload', under=setup))
    says('existing text records will be enrolled', setup, 90)
    press(wait_for('the agreement', lambda: find('check box', starts='I agree to upload', under=setup)))
    enable = button('Enable transcript sync', under=setup)
    if shoot:
        shoot()
    press(enable)
    wait_for('the set-up closed', lambda: find('dialog', 'Set up transcript history') is None, 90)
    says('Transcript sync is on', dialog, 60)


def sign_out(dialog, choice, shoot):
    press(button('Sign out', under=dialog))
    leaving = wait_for('the sign-out question', lambda: find('dialog', 'Sign out'))
    says('synced item', leaving)
    press(wait_for(f'the choice {choice!r}', lambda: find('radio button', starts=choice, under=leaving)))
    shoot()
    press(button('Sign out', under=leaving))
    says('Sign in with Google (optional)', dialog, 60)


def main():
    if 'QUORIN_DESKTOP_SESSION' not in os.environ:
        print('skipped: needs scripts/desktop-session')
        return 77
    quorin, cloud_fake, account_fakes, browser_dir, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    fakes = subprocess.Popen([account_fakes, CLIENT_ID], stdout=subprocess.PIPE, text=True)
    account_env = json.loads(fakes.stdout.readline())['env']
    mic = mw.Microphone()
    run = None
    try:
        # The second user root: one dictation, then history enrolled with it, uploaded by the pass.
        run = Root(quorin, cloud_fake, out, account_env, browser_dir)
        run.start('other.log')
        run.dictate(mic, 1)
        dialog = account_section()
        sign_in(dialog)
        enrol(dialog, 'Include existing history')
        says('Last upload check:', dialog, 120)
        run.shoot('other-root-enrolled')
        assert run.stop() == 0, 'the program did not end cleanly'
        run.close()

        for theme in ('paper', 'dark'):
            run = Root(quorin, cloud_fake, out, account_env, browser_dir, theme)
            run.start(f'{theme}.log')
            step = iter(range(1, 20))
            shoot = lambda name: run.shoot(f'{theme}-{next(step):02d}-{name}')  # noqa: E731
            dialog = account_section()
            shoot('signed-out')
            sign_in(dialog)
            shoot('signed-in')
            enrol(dialog, 'Future attempts only', lambda: shoot('history-preview'))
            shoot('history-on')
            press(button('Restore a page from account', under=dialog))
            says(mw.TRANSCRIPT, dialog, 90)
            says('Original attempt · text only — no audio', dialog)
            into_view(button('Copy text', under=dialog))
            shoot('restored-from-other-root')
            sign_out(dialog, 'Keep a copy without the account', lambda: shoot('sign-out-keeping'))
            press(button('View local text copies', under=dialog))
            says(mw.TRANSCRIPT, dialog, 60)
            into_view(button('Copy text', under=dialog))
            shoot('kept-copy-signed-out')
            sign_in(dialog)
            sign_out(dialog, 'Remove them from this PC', lambda: shoot('sign-out-removing'))
            shoot('signed-out-again')
            assert run.stop() == 0, 'the program did not end cleanly'
            run.close()
            run = None
        print(f'ok: a transcript of another root restored, then signed out keeping and removing the copy; screenshots in {out}')
        return 0
    except AssertionError as e:
        return mw.report_failure(run, e) if run else 1
    finally:
        mic.stop = True
        if run:
            run.close()
        fakes.send_signal(signal.SIGTERM)
        fakes.wait(10)


if __name__ == '__main__':
    sys.exit(main())
