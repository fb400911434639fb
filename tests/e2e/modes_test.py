#!/usr/bin/python3
"""Writing modes in the real program under the test desktop session, driven only over AT-SPI and
keys, with the cloud fake hearing and the text-model fake writing: the Super mode given a Gemini
model and an OpenRouter fallback in the modes editor, both checked with a sample, tried in the
trial box, given a mode shortcut and saved; a dictation with that shortcut pasted into a GTK entry
of another program as the model wrote it; then the saved transcript run again through the
processing panel of its details with a context field, which reaches the model. Screenshots of the
editor, the trial and the processing panel in Paper and Dark.

usage: modes_test.py QUORIN CLOUD_FAKE TEXT_FAKE DESKTOP_TOOL OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as mw  # noqa: E402
from guide_test import button, key, keycode, open_settings  # noqa: E402
from main_window_test import Atspi, enabled, find, press, wait_for  # noqa: E402

POLISHED = 'The quarterly report is ready for review, polished!'
CONTEXT = 'Reply to Dana.'
SHORTCUT = ('Control_L', 'Alt_L', 'm')


class TextFake:
    """The text-model fake as a program: its address, scripted replies and what it was asked."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith('listening on '), line
        self.address = 'http://' + line.split()[-1]

    def script(self, endpoint, content):
        body = json.dumps({'endpoint': endpoint, 'content': content}).encode()
        urllib.request.urlopen(urllib.request.Request(self.address + '/fake/script', body, method='POST')).read()

    def requests(self, endpoint):
        with urllib.request.urlopen(self.address + '/fake/requests') as reply:
            return [r for r in json.load(reply) if r['endpoint'] == endpoint]

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(10)


class Target:
    """A GTK window of another program with two entries; the first has the focus."""

    def __init__(self, tool):
        self.process = subprocess.Popen([tool, 'target', '--first', 'Dear Dana, ', '--second', 'watching', '--focus', 'first',
                                         '--title', 'target'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=dict(os.environ, ASAN_OPTIONS='detect_leaks=0'))
        ready = json.loads(self.process.stdout.readline())
        assert ready['event'] == 'ready', ready

    def state(self):
        self.process.stdin.write('state\n')
        self.process.stdin.flush()
        while True:
            event = json.loads(self.process.stdout.readline())
            if event['event'] == 'state':
                return event

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


def choose(combo_name, option, under):
    """Chooses the option of a page list whose text starts with `option` with the arrow keys, as a
    user does on a focused list (the accessible selection does not tell the page of a change)."""
    combo = wait_for(f'the list {combo_name!r}', lambda: (lambda c: c if enabled(c) else None)(find('combo box', combo_name, under=under)))
    items = [n for n in mw.walk(combo) if n.get_role_name() == 'menu item']
    names = [n.get_name() or '' for n in items]
    if names:
        index = next((i for i, n in enumerate(names) if n.startswith(option)), None)
        assert index is not None, f'{option!r} is not offered in {combo_name!r}: {names}'
        Atspi.Component.grab_focus(combo)
        time.sleep(0.3)
        key('Home')
        for _ in range(index):
            time.sleep(0.1)
            key('Down')
        # A loaded page takes each key in its turn: the choice is made once the option is selected,
        # not once the first key has changed it.
        wait_for(f'{option!r} chosen in {combo_name!r}', lambda: items[index].get_state_set().contains(Atspi.StateType.SELECTED), 60)
    else:
        # A list whose options the accessibility tree does not show: its first letter picks one
        # (one letter, so that a slow type-ahead cannot drift to another option).
        Atspi.Component.grab_focus(combo)
        time.sleep(0.3)
        Atspi.generate_keyboard_event(0, option[0], Atspi.KeySynthType.STRING)
        time.sleep(0.5)  # what the choice changes is checked by the caller


def type_into(node, text):
    """Types `text` into a page field as keys, once it has the focus: keys sent before would go to
    the control that had it (a list, whose selection they would change)."""
    Atspi.Component.grab_focus(node)
    wait_for('the field focused', lambda: node.get_state_set().contains(Atspi.StateType.FOCUSED), 20)
    Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)
    mw.wait_typed(node, text)


def chord(codes, down):
    for code in (codes if down else reversed(codes)):
        Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.PRESS if down else Atspi.KeySynthType.RELEASE)


def says(text, under):
    """Whether any node under `under` shows `text`, whatever its role."""
    for node in mw.walk(under):
        try:
            if text in Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)):
                return True
        except Exception:
            pass
    return False


def text_with(part, under):
    """The text of the first node under `under` that shows `part`, or None."""
    for node in mw.walk(under):
        try:
            text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        except Exception:
            continue
        if part in text:
            return text
    return None


def checked_model(which, model, under):
    """Waits for a model check's answer; a refusal fails the test with its sentence."""
    answer = wait_for(f'the {which.lower()} checked', lambda: text_with(f'{which} sample succeeded with {model}.', under)
                      or text_with(f'{which} check failed:', under), 90)
    assert 'succeeded' in answer, answer


def disclose(starts, under):
    """Opens a disclosure of the page by its summary."""
    press(wait_for(f'the disclosure {starts!r}', lambda: find('unknown', starts=starts, under=under)))


def into_view(node):
    Atspi.Component.scroll_to(node, Atspi.ScrollType.BOTTOM_EDGE)


def show_attempt(detail):
    """Opens the processing panel and the newest attempt's details. The panel opens by itself while
    an attempt runs and folds once the page sees it settle, which on a busy machine can come after
    the test opened it: it is opened again whenever it is found folded, until the attempt's input
    is in view."""
    def panel_open():
        return find('combo box', 'Processing mode', under=detail) or find('list', 'Processing attempts', under=detail)

    def reopened():
        if panel_open():
            return False
        disclose('Process with a mode', detail)
        until = time.monotonic() + 5
        while not panel_open() and time.monotonic() < until:
            time.sleep(0.1)
        return True

    def listed():
        found = find('push button', 'Copy result', under=detail)
        if found is None:
            reopened()
        return found

    def attempt_input():
        if reopened():
            disclose('Processing details', detail)
        return (find('paragraph', 'Input transcript', under=detail) or find('static', 'Input transcript', under=detail)
                or find('push button', 'Copy result', under=detail))

    wait_for('the attempt listed', listed, 60)
    disclose('Processing details', detail)
    into_view(wait_for('the attempt\'s input', attempt_input))


def open_modes():
    dialog = open_settings()
    press(wait_for('the modes section', lambda: find('push button', starts='Modes', under=dialog)))
    wait_for('the modes editor', lambda: find('heading', starts='Customize', under=dialog), 60)
    return dialog


def open_details(run):
    press(wait_for('the dictation in the history', lambda: run.rows()[0] if run.rows() else None))
    detail = wait_for('the transcript', lambda: find('article', 'Transcript'))
    details = wait_for('its details', lambda: find('push button', 'Details', under=detail) or find('push button', 'Hide details', under=detail))
    if details.get_name() == 'Details':
        press(details)
    return detail


def main():
    if 'QUORIN_DESKTOP_SESSION' not in os.environ:
        print('skipped: needs scripts/desktop-session')
        return 77
    quorin, cloud_fake, text_fake, tool, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    mic = mw.Microphone()
    run = mw.Run(quorin, cloud_fake, out)
    text = TextFake(text_fake)
    target = None
    theme = ['paper']

    def start(log_name):
        env = dict(os.environ, OPENAI_API_KEY=mw.KEY, QUORIN_OPENAI_BASE_URL=run.fake_address, GEMINI_API_KEY='g-e2e',
                   QUORIN_GEMINI_BASE_URL=text.address, OPENROUTER_API_KEY='or-e2e', QUORIN_OPENROUTER_BASE_URL=text.address,
                   ASAN_OPTIONS='detect_leaks=0')
        run.log = open(os.path.join(run.tmp, log_name), 'w')
        run.program = subprocess.Popen([run.quorin, '--user-root', run.root], env=env, stdout=run.log, stderr=subprocess.STDOUT)
        mw.program_pid = run.program.pid
        wait_for('a start button', lambda: enabled(mw.start_button()), 90)

    def shoot(name):
        run.shoot(f'{name}-{theme[0]}')

    try:
        start('modes.log')
        dialog = open_modes()
        press(wait_for('the Super card', lambda: find('radio button', starts='Super', under=dialog)))
        wait_for('Super in the editor', lambda: find('heading', starts='Customize Super', under=dialog))
        choose('Text-processing model', 'gemini-3.8-flash · cloud', dialog)
        wait_for('Gemini on the Super card', lambda: find('radio button', starts='Super Punctuation and flow · gemini-3.8-flash', under=dialog), 10)
        choose('Fallback model', 'mistralai/mistral-medium-3-5 · OpenRouter', dialog)
        wait_for('the fallback wait', lambda: find('entry', 'Wait before the fallback', under=dialog), 10)
        press(button('Check primary'))
        checked_model('Primary', 'gemini-3.8-flash', dialog)
        press(button('Check fallback'))
        checked_model('Fallback', 'mistralai/mistral-medium-3-5', dialog)
        assert len(text.requests('gemini_generate')) == 1 and len(text.requests('openrouter_chat')) == 1

        # The trial runs the unsaved draft over its sample.
        disclose('Try this mode', dialog)
        press(button('Preview result'))
        into_view(wait_for('the trial result', lambda: find('heading', starts='Result · ', under=dialog), 60))
        shoot('trial')

        # Selected text allowed as context and a mode shortcut through shortcut capture, then the draft saved.
        disclose('Advanced settings', dialog)
        allowed = wait_for('the selected text context', lambda: find('check box', 'Selected text', under=dialog))
        press(allowed)
        press(button('Set mode shortcut…'))
        capture = wait_for('the capture dialog', lambda: find('dialog', starts='Set the mode shortcut') or find('dialog', starts='Set the'))
        codes = [keycode(k) for k in SHORTCUT]
        chord(codes, True)
        chord(codes, False)
        wait_for('the capture dialog closed', lambda: find('dialog', capture.get_name()) is None, 20)
        wait_for('the remove shortcut button', lambda: find('push button', 'Remove shortcut', under=dialog), 10)
        shoot('editor')
        press(button('Save changes'))
        wait_for('the modes saved', lambda: says('Saved. Regular is your default recording mode.', dialog), 60)
        with open(os.path.join(run.root, 'State', 'modes', 'settings.json')) as f:
            stored = json.load(f)
        stored = stored.get('data', stored)
        sup = next(p for p in stored['profiles'] if p['id'] == 'super')
        assert sup['text_model'] == {'provider': 'gemini', 'model': 'gemini-3.8-flash'}, sup
        assert sup['fallback_model'] == {'provider': 'openrouter', 'model': 'mistralai/mistral-medium-3-5'}, sup
        assert sup['shortcut'] == 'Ctrl+Alt+M', sup
        assert sup['context']['selected_text'] is True, sup
        press(find('push button', 'Close settings'))
        wait_for('the settings closed', lambda: find('dialog', 'Settings') is None)

        # A dictation with the mode's shortcut, into another program's entry.
        text.script('gemini_generate', json.dumps({'spans': [POLISHED]}))
        target = Target(tool)
        wait_for('the target focused', lambda: target.state()['active'], 20)
        # A mode's shortcut starts a dictation with one press and stops it with the next.
        mic.speaking = True
        chord(codes, True)
        chord(codes, False)
        wait_for('the recording started by the mode shortcut', lambda: find('push button', 'Stop') or find('push button', starts='Recording'), 30)
        time.sleep(2.5)
        chord(codes, True)
        chord(codes, False)
        mic.speaking = False
        wait_for('the polished text pasted', lambda: target.state()['first'] == 'Dear Dana, ' + POLISHED, 90)
        target.close()
        target = None

        # The saved transcript again, through the processing panel with a context field.
        before = len(text.requests('gemini_generate'))
        detail = open_details(run)
        disclose('Process with a mode', detail)
        choose('Processing mode', 'Super', detail)
        field = wait_for('the selected text field', lambda: find('entry', starts='Selected text to use as context', under=detail)
                         or find('text', starts='Selected text to use as context', under=detail))
        type_into(field, CONTEXT)
        press(wait_for('the process button', lambda: (lambda b: b if enabled(b) else None)(find('push button', 'Process saved transcript', under=detail))))
        wait_for('the model asked again', lambda: len(text.requests('gemini_generate')) > before, 60)
        assert CONTEXT in text.requests('gemini_generate')[-1]['body'], text.requests('gemini_generate')[-1]['body']
        # The section follows the attempt while it runs and folds once it settles: opened before
        # then, it would be folded under the test's hands.
        wait_for('the attempt settled', lambda: find('combo box', 'Processing mode', under=detail) is None, 60)
        show_attempt(detail)
        shoot('processing')

        # Dark: the same views again after the theme is stored.
        assert run.stop() == 0, 'the program did not end cleanly'
        mw.store_theme(run.root, 'dark')
        theme[0] = 'dark'
        start('dark.log')
        dialog = open_modes()
        press(wait_for('the Super card', lambda: find('radio button', starts='Super', under=dialog)))
        shoot('editor')
        disclose('Try this mode', dialog)
        press(button('Preview result'))
        into_view(wait_for('the trial result', lambda: find('heading', starts='Result · ', under=dialog), 60))
        shoot('trial')
        press(find('push button', 'Close settings'))
        wait_for('the settings closed', lambda: find('dialog', 'Settings') is None)
        detail = open_details(run)
        show_attempt(detail)
        shoot('processing')
        print(f'ok: a Super mode made, checked, tried and dictated with its shortcut; a transcript run again with context; screenshots in {out}')
        return 0
    except AssertionError as e:
        return mw.report_failure(run, e)
    finally:
        mic.stop = True
        if target:
            target.close()
        run.close()
        text.close()


if __name__ == '__main__':
    sys.exit(main())
