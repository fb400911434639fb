#!/usr/bin/python3
"""The account section of the real program under the test desktop session, driven only over AT-SPI,
against the sign-in and document-store fakes: a second user root dictates, signs in and enrols its
existing history, which its sync pass uploads; then, in Paper and in Dark, a fresh root signs in,
previews and turns on transcript history, restores the other root's transcript from the account,
signs out keeping the local copy (which it still reads signed out), signs in again and signs out
removing it. Then, in each theme, a third root with its own spoken language, speech model and
dictionary exports them to a file through the save dialog; the signed-out root previews that file
through the open dialog, keeps its own speech model, applies the rest and undoes the import, its
stored settings and dictionary checked after each. Screenshots of every step in each theme. Last, a
signed-in root with transcript sync on finds a row of its account's history it cannot read: its
notice, dismissed, stays gone after a restart, and a later dictation still reaches the account.

usage: account_view_test.py QUORIN CLOUD_FAKE ACCOUNT_FAKES BROWSER_DIR OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import hashlib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as mw  # noqa: E402
from guide_test import key, key_chord, open_settings  # noqa: E402
from main_window_test import Atspi, enabled, find, press, wait_for  # noqa: E402

CLIENT_ID = '123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com'
UID = 'fake-uid-1'  # the one user the sign-in fake signs in


class Root(mw.Run):
    """A user root of the program, started with the account fakes and the fake browser."""

    def __init__(self, quorin, cloud_fake, out, account_env, browser_dir, theme=None, text=mw.TRANSCRIPT):
        super().__init__(quorin, cloud_fake, out, text)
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
            if text in field_text(node) or text in (node.get_name() or ''):
                return True
        except Exception:
            pass
    return False


def says(text, under=None, limit=60):
    return wait_for(f'the text {text!r}', lambda: shows(text, under), limit)


def account_section():
    dialog = open_settings()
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


SOURCE_WORDS = ['Kubernetes', 'Velloran']  # sorted, as stored() lists them


def seed_source(root):
    """Another spoken language, speech model and dictionary than a fresh root has."""
    path = os.path.join(root, 'State', 'settings.json')
    with open(path) as f:
        settings = json.load(f)
    transcription = settings['data']['transcription']
    transcription['input_language'] = 'he'
    transcription['selection']['model'] = 'gpt-4o-transcribe'
    with open(path, 'w') as f:
        json.dump(settings, f)
    os.makedirs(os.path.join(root, 'Data'), mode=0o700, exist_ok=True)
    with open(os.path.join(root, 'Data', 'vocabulary.json'), 'w') as f:
        json.dump({'hints': [{'id': None, 'text': w, 'enabled': True} for w in SOURCE_WORDS],
                   'corrections': [], 'snippets': []}, f)


def stored(root):
    """The root's spoken language, speech model and dictionary words, as its stores hold them."""
    with open(os.path.join(root, 'State', 'settings.json')) as f:
        transcription = json.load(f)['data']['transcription']
    words = []
    try:
        with open(os.path.join(root, 'Data', 'vocabulary.json')) as f:
            words = [h['text'] if isinstance(h, dict) else h[1] for h in json.load(f)['hints']]
    except FileNotFoundError:
        pass
    return transcription['input_language'], transcription['selection']['model'], sorted(words)


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except Exception:
        return False


def focused_field(under):
    """The text field under `under` that has the keyboard focus."""
    for node in mw.walk(under):
        try:
            if node.get_role_name() == 'text' and has_state(node, Atspi.StateType.FOCUSED):
                return node
        except Exception:
            continue
    return None


def field_text(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def file_dialog(title, path, shoot):
    """Answers the program's file dialog, found by its title, with `path`, typed into its name or
    location field."""
    chooser = wait_for(f'the file dialog "{title}"', lambda: find('file chooser', title), 60)
    try:
        Atspi.Component.grab_focus(chooser)
    except Exception:
        pass  # a window takes focus from the window manager instead
    wait_for('the file dialog to take the keys', lambda: has_state(chooser, Atspi.StateType.ACTIVE), 30)
    accept = find('push button', 'Open', under=chooser)
    if accept:
        key_chord('Control_L', 'l')
        field = wait_for('the location field', lambda: focused_field(chooser), 30)
    else:
        accept = find('push button', 'Save', under=chooser)
        field = wait_for('the name field', lambda: focused_field(chooser), 30)
        key_chord('Control_L', 'a')
        wait_for('the name selected', lambda: Atspi.Text.get_character_count(field) == 0
                 or Atspi.Text.get_n_selections(field) > 0, 30)
    Atspi.generate_keyboard_event(0, path, Atspi.KeySynthType.STRING)
    mw.wait_typed(field, path, completes=True)
    # The dialog enables its button a moment after the text changes; Return before that is lost.
    wait_for('the dialog\'s button enabled', lambda: enabled(accept), 30)
    shoot()
    key('Return')
    wait_for('the file dialog closed', lambda: find('file chooser') is None, 30)


def export_from_source(quorin, cloud_fake, out, account_env, browser_dir, theme, path, shoot):
    source = Root(quorin, cloud_fake, out, account_env, browser_dir, theme)
    try:
        seed_source(source.root)
        source.start(f'{theme}-source.log')
        dialog = account_section()
        press(button('Export…', under=dialog))
        file_dialog('Export settings and dictionary', path, lambda: shoot(source, 'export-save-dialog'))
        says('Exported. Keep the file somewhere private', dialog, 60)
        shoot(source, 'exported')
        assert os.path.isfile(path), 'the export wrote no file'
        assert source.stop() == 0, 'the program did not end cleanly'
    finally:
        source.close()


def import_and_undo(run, dialog, path, shoot):
    before = stored(run.root)
    assert before == ('en', 'whisper-1', []), before
    press(button('Import…', under=dialog))
    importing = wait_for('the import dialog', lambda: find('dialog', 'Import settings and dictionary'))
    press(button('Choose file…', under=importing))
    file_dialog('Import settings and dictionary', path, lambda: shoot('import-open-dialog'))
    says('2 to add, 0 already here.', importing, 60)
    says('Spoken language: English → Hebrew', importing)
    says('Speech model: whisper-1 (OpenAI) → gpt-4o-transcribe (OpenAI)', importing)
    model = wait_for('the speech model change', lambda: next(
        (li for li in mw.walk(importing) if li.get_role_name() == 'list item' and shows('Speech model:', li)), None))
    choice = wait_for('its choice', lambda: find('check box', starts='Use the file', under=model))
    press(choice)
    wait_for('the file\'s speech model declined',
             lambda: not choice.get_state_set().contains(Atspi.StateType.CHECKED), 20)
    shoot('import-preview-model-kept')
    press(button('Import', under=importing))
    wait_for('the import dialog closed', lambda: find('dialog', 'Import settings and dictionary') is None, 60)
    says('Imported.', dialog, 60)
    says('Puts back the settings and dictionary you had before the last import from a file or restore from your account.', dialog)
    shoot('imported')
    after = stored(run.root)
    assert after == ('he', 'whisper-1', SOURCE_WORDS), f'after the import the root holds {after}'
    press(button('Undo', under=dialog))
    says('The last import or restore was undone.', dialog, 60)
    shoot('import-undone')
    undone = stored(run.root)
    assert undone == before, f'after the undo the root holds {undone}'


def account_history_store(root, account_env):
    """The signed-in account's history store: Accounts/<project>/<first half of the uid's SHA-256>."""
    project = next(e.split('=', 1)[1] for e in account_env if e.startswith('QUORIN_GOOGLE_PROJECT_ID='))
    return os.path.join(root, 'Accounts', project, hashlib.sha256(UID.encode()).hexdigest()[:32], 'history.sqlite3')


def plant_unreadable_row(store):
    """A transcript row the store cannot read (its JSON cut short), written as its own rows are."""
    assert os.path.isfile(store), f'the account has no history store at {store}'
    db = sqlite3.connect(store)
    with db:
        db.execute('UPDATE clock SET seq = seq + 1')
        db.execute("INSERT INTO entries SELECT 'rows', ?, ?, 0, seq FROM clock",
                   (str(uuid.uuid4()), '{"id":"' + str(uuid.uuid4()) + '","content":{"sta'))
    db.close()


def restored_from_account(dialog, text):
    """Restores pages from the account until one shows `text`, which the sync pass uploads in its
    own time."""
    def shown():
        press(button('Restore a page from account', under=dialog))
        button('Restore a page from account', under=dialog)  # enabled again once the page is in
        return shows(text, dialog)
    wait_for(f'{text!r} restored from the account', shown, 180, step=1)


KEPT_ASIDE = 'unreadable history item was kept aside'
AFTER_DISMISS = 'Dictated after the notice was dismissed.'


def dismiss_kept_aside(run, account_env, mic):
    """A signed-in root with transcript sync on whose account history holds a row it cannot read:
    the notice shows, Dismiss removes it, and it stays gone after a restart and once a later
    dictation has reached the account."""
    step = iter(range(1, 30))
    shoot = lambda name: run.shoot(f'kept-aside-{next(step):02d}-{name}')  # noqa: E731
    run.start('kept-aside.log')
    dialog = account_section()
    sign_in(dialog)
    enrol(dialog, 'Future attempts only')
    assert run.stop() == 0, 'the program did not end cleanly'
    store = account_history_store(run.root, account_env)
    plant_unreadable_row(store)

    run.start('kept-aside-planted.log')
    dialog = account_section()
    says('1 ' + KEPT_ASIDE, dialog, 120)
    dismiss = button('Dismiss notice', under=dialog)
    into_view(dismiss)
    shoot('notice')
    press(dismiss)
    wait_for('the notice gone', lambda: not shows(KEPT_ASIDE, dialog)
             and find('push button', 'Dismiss notice', under=dialog) is None, 60)
    shoot('dismissed')
    assert run.stop() == 0, 'the program did not end cleanly'

    run.start('kept-aside-restarted.log')
    run.dictate(mic, 1)
    dialog = account_section()
    says('Signed in with Google. Signing in uploaded nothing', dialog, 120)
    says('Transcript sync is on', dialog, 60)
    assert not shows(KEPT_ASIDE, dialog), 'the dismissed notice is back after a restart'
    restored_from_account(dialog, AFTER_DISMISS)
    into_view(button('Copy text', under=dialog))
    shoot('later-dictation-in-account')
    # The status read afresh, after the pass that uploaded the dictation.
    press(button('Close settings', under=dialog))
    wait_for('the settings closed', lambda: find('dialog', 'Settings') is None, 30)
    dialog = account_section()
    says('Transcript sync is on', dialog, 60)
    assert not shows(KEPT_ASIDE, dialog), 'the dismissed notice is back after a sync pass'
    assert run.stop() == 0, 'the program did not end cleanly'
    # Dismissed, the row is still kept.
    db = sqlite3.connect(store)
    aside = db.execute('SELECT field, dismissed FROM set_aside').fetchall()
    db.close()
    assert aside == [('rows', 1)], f'the account\'s store keeps {aside} aside'


def main():
    if 'QUORIN_DESKTOP_SESSION' not in os.environ:
        print('skipped: needs scripts/desktop-session')
        return 77
    quorin, cloud_fake, account_fakes, browser_dir, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    fakes = subprocess.Popen([account_fakes, CLIENT_ID], stdout=subprocess.PIPE, text=True)
    account_env = json.loads(fakes.stdout.readline())['env']
    mic = mw.Microphone()
    files = tempfile.mkdtemp(prefix='quorin-backups.')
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
            step = iter(range(1, 30))
            backup = os.path.join(files, f'{theme} backup.json')
            export_from_source(quorin, cloud_fake, out, account_env, browser_dir, theme, backup,
                               lambda source, name: source.shoot(f'{theme}-{next(step):02d}-{name}'))
            run = Root(quorin, cloud_fake, out, account_env, browser_dir, theme)
            run.start(f'{theme}.log')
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
            import_and_undo(run, dialog, backup, shoot)
            assert run.stop() == 0, 'the program did not end cleanly'
            run.close()
            run = None

        run = Root(quorin, cloud_fake, out, account_env, browser_dir, text=AFTER_DISMISS)
        dismiss_kept_aside(run, account_env, mic)
        run.close()
        run = None
        print('ok: a transcript of another root restored, then signed out keeping and removing the copy; '
              'settings and dictionary exported from another root, imported and undone; an unreadable '
              f'history item\'s notice dismissed for good while sync went on; screenshots in {out}')
        return 0
    except AssertionError as e:
        return mw.report_failure(run, e) if run else 1
    finally:
        mic.stop = True
        shutil.rmtree(files, ignore_errors=True)
        if run:
            run.close()
        fakes.send_signal(signal.SIGTERM)
        fakes.wait(10)


if __name__ == '__main__':
    sys.exit(main())
