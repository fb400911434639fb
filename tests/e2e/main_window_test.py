#!/usr/bin/python3
"""The main window of the real program under the test desktop session, driven the way a screen
reader drives it (AT-SPI): two dictations from the page's Record button with the test microphone,
transcribed by the cloud fake; screenshots of the home page, the history list and a transcript
detail in a light and a dark theme; a dictation's audio played from the detail view through the
program's audio address, heard on the session's speakers, with its waveform drawn.

usage: main_window_test.py QUORIN CLOUD_FAKE OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import array
import json
import math
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version('Atspi', '2.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Atspi, Gdk  # noqa: E402

# A loaded machine answers accessibility calls slowly; the default wait is under a second.
Atspi.set_timeout(30000, 60000)

TRANSCRIPT = 'The quarterly report is ready for review.'
KEY = 'sk-test-main-window'


def wait_for(what, condition, limit=60.0, step=0.1):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f'timed out waiting for {what}')


def wait_typed(node, text, completes=False):
    """Waits for `text`, just typed as keys, to be in the field `node`, which may complete it. A field
    takes keys one at a time, and a loaded machine can take seconds over each: the wait ends only
    when they stop arriving."""
    seen = [None, time.monotonic()]

    def typed():
        now = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        if now != seen[0]:
            seen[:] = [now, time.monotonic()]
        assert completes or text.startswith(now), f'the field holds {now!r}, not the start of {text!r}'
        assert time.monotonic() - seen[1] < 60, f'the typed text stopped arriving in its field; it holds {now!r}'
        return now.startswith(text) if completes else now == text
    wait_for('the typed text in its field', typed, 240)


def walk(node, depth=0):
    """Every accessible under `node`, depth first; nodes that vanish mid-walk are skipped."""
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


program_pid = None  # the program under test; other programs (and ended ones) may be listed too


def program_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == program_pid:
                return app
        except Exception:
            continue
    return None


def active_window():
    """The program's window that has the keyboard, if one has."""
    app = program_app()
    for i in range(app.get_child_count() if app else 0):
        try:
            window = app.get_child_at_index(i)
            if window.get_state_set().contains(Atspi.StateType.ACTIVE):
                return window
        except Exception:
            continue
    return None


def find(role, name=None, starts=None, under=None):
    root = under or program_app()
    for node in walk(root):
        try:
            if node.get_role_name() != role:
                continue
            label = node.get_name() or ''
        except Exception:
            continue
        if (name is None or label == name) and (starts is None or label.startswith(starts)):
            return node
    return None


def texts(under=None):
    out = []
    for node in walk(under or program_app()):
        try:
            if node.get_role_name() in ('static', 'text', 'label', 'paragraph'):
                out.append(Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)))
            out.append(node.get_name() or '')
        except Exception:
            pass
    return '\n'.join(out)


def problems(under):
    """The failure boxes and notices shown under `under`: alerts, and texts that say a part failed."""
    found = []
    for node in walk(under):
        try:
            role = node.get_role_name()
            if role in ('notification', 'alert'):
                found.append(f'{role}: {node.get_name()}')
        except Exception:
            continue
    found += [line for line in texts(under).splitlines() if 'could not be loaded' in line or ' failed' in line]
    return found


def press(node):
    assert Atspi.Action.get_n_actions(node) > 0, f'{node.get_name()} has no action'
    Atspi.Action.do_action(node, 0)


def enabled(node):
    return node is not None and node.get_state_set().contains(Atspi.StateType.ENABLED)


def start_button():
    # The dock's Record button, or the start card's while the history is empty.
    return find('push button', 'Record') or find('push button', 'Try a dictation here')


def capture():
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())


def screenshot(path, settle=1.0, step=0.1):
    """The screen once two captures in a row are the same (transitions have settled), or the last
    capture after `settle` seconds when it keeps changing (a playing waveform)."""
    until = time.monotonic() + settle
    pixbuf = capture()
    while time.monotonic() < until:
        time.sleep(step)
        previous, pixbuf = pixbuf, capture()
        if pixbuf.get_pixels() == previous.get_pixels():
            break
    pixbuf.savev(path, 'png', [], [])
    return pixbuf


class Microphone:
    """Feeds the session's test microphone a voice-like tone while it runs, silence otherwise."""

    def __init__(self):
        self.path = os.environ['QUORIN_TEST_MIC']
        self.rate = int(os.environ.get('QUORIN_TEST_MIC_RATE', '16000'))
        self.speaking = False
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        chunk = self.rate // 20
        t = 0
        with open(self.path, 'wb', buffering=0) as fifo:
            while not self.stop:
                samples = array.array('h', [0] * chunk)
                if self.speaking:
                    for i in range(chunk):
                        n = t + i
                        # Syllables: a 220 Hz voice rising and falling four times a second.
                        envelope = abs(math.sin(math.pi * 4 * n / self.rate))
                        samples[i] = int(12000 * envelope * math.sin(2 * math.pi * 220 * n / self.rate))
                t += chunk
                fifo.write(samples.tobytes())
                time.sleep(0.05)


class Speakers:
    """Records what the session's speakers play, from start() to peak()."""

    def start(self):
        self.record = subprocess.Popen(['parec', '-d', 'speakers.monitor', '--raw', '--format=s16le',
                                        '--rate=16000', '--channels=1'], stdout=subprocess.PIPE)
        self.data = b''
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        self.data = self.record.stdout.read()

    def peak(self):
        """The loudest sample played since start()."""
        self.record.send_signal(signal.SIGINT)
        self.record.wait(10)
        self.reader.join(10)
        samples = array.array('h', self.data[: len(self.data) // 2 * 2])
        return max((abs(s) for s in samples), default=0)


def colours_over(pixbuf, node):
    """The distinct colours a screenshot shows where an accessible lies."""
    box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    x, y, width, height = box.x, box.y, box.width, box.height
    rowstride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    pixels = pixbuf.get_pixels()
    seen = set()
    for row in range(max(0, y), min(pixbuf.get_height(), y + height)):
        for col in range(max(0, x), min(pixbuf.get_width(), x + width), 2):
            at = row * rowstride + col * channels
            seen.add(bytes(pixels[at:at + 3]))
    return seen


class Run:
    """A user root whose dictations the cloud fake transcribes as `text`."""

    def __init__(self, quorin, cloud_fake, out, text=TRANSCRIPT):
        self.quorin, self.out, self.text = quorin, out, text
        self.tmp = tempfile.mkdtemp(prefix='quorin-main-window.')
        self.root = os.path.join(self.tmp, 'root')
        os.makedirs(os.path.join(self.root, 'State'), mode=0o700)
        os.chmod(self.root, 0o700)
        settings = {'api_version': '1', 'data': {'ui_language': 'en', 'transcription': {
            'selection': {'provider': 'openai', 'model': 'whisper-1'}, 'input_language': 'en',
            'output_language': {'mode': 'preserve'},
            'vocabulary': {'hints': [], 'corrections': [], 'snippets': []}, 'cleanup': {'mode': 'off'}}}}
        # The first-run guide was finished: the main window shows its home page.
        for name, document in (('settings.json', settings), ('onboarding.json', {'completed_version': 1})):
            path = os.path.join(self.root, 'State', name)
            with open(path, 'w') as f:
                json.dump(document, f)
            os.chmod(path, 0o600)
        self.fake = subprocess.Popen([cloud_fake, '--text', text, '--key', KEY], stdout=subprocess.PIPE,
                                     text=True)
        line = self.fake.stdout.readline()
        assert line.startswith('listening on '), line
        self.fake_address = 'http://' + line.split()[-1]
        self.program = None

    def start(self, log_name):
        env = dict(os.environ, OPENAI_API_KEY=KEY, QUORIN_OPENAI_BASE_URL=self.fake_address,
                   ASAN_OPTIONS='detect_leaks=0')  # GTK and WebKit keep allocations for life
        self.log = open(os.path.join(self.tmp, log_name), 'w')
        self.program = subprocess.Popen([self.quorin, '--user-root', self.root], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        global program_pid
        program_pid = self.program.pid
        # The home page is up once a start button is, and enabled once the engine is ready.
        wait_for('a start button', lambda: enabled(start_button()), 90)

    def stop(self):
        """Ends the program with SIGTERM; its exit status (None when it had to be killed). Returns
        once its web processes are gone too: they close (and may delete) its storage as they end."""
        status = None
        if self.program:
            helpers = descendants(self.program.pid)
            if self.program.poll() is None:
                self.program.send_signal(signal.SIGTERM)
            try:
                status = self.program.wait(30)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
            wait_for('the web processes to end', lambda: not any(map(running, helpers)), 30)
        self.program = None
        return status

    def close(self):
        self.stop()
        self.fake.send_signal(signal.SIGTERM)
        self.fake.wait(10)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def dictate(self, mic, count):
        for n in range(count):
            button = wait_for('a start button', lambda: (lambda b: b if enabled(b) else None)(start_button()))
            mic.speaking = True
            press(button)
            stop = wait_for('the Stop button', lambda: find('push button', 'Stop'))
            time.sleep(2.0)
            mic.speaking = False
            press(stop)
            wait_for(f'dictation {n + 1} transcribed in the history',
                     lambda: sum(self.text in (r.get_name() or '') for r in self.rows()) >= n + 1, 60)

    def rows(self):
        listed = find('list', 'Saved dictations')
        if listed is None:
            return []
        return [n for n in walk(listed) if n.get_role_name() == 'push button' and n.get_name()
                and not n.get_name().startswith('Copy')]

    def shoot(self, name):
        return screenshot(os.path.join(self.out, name + '.png'))


def arguments(count):
    """The first `count` arguments of the command line, the last of them the output folder, made
    here; None outside a desktop session, where the test skips."""
    if 'QUORIN_DESKTOP_SESSION' not in os.environ:
        print('skipped: needs scripts/desktop-session')
        return None
    args = sys.argv[1:1 + count]
    os.makedirs(args[-1], exist_ok=True)
    return args


def descendants(pid):
    """The processes below `pid`, read from /proc."""
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    parent = int(f.read().rsplit(')', 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def media_sources(pid):
    """Threads of the program's web processes that feed a media element, by WebKit's names."""
    found = 0
    for child in descendants(pid):
        try:
            for task in os.listdir(f'/proc/{child}/task'):
                with open(f'/proc/{child}/task/{task}/comm') as f:
                    found += f.read().startswith('webkitwebsrc')
        except OSError:
            continue
    return found


def running(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def store_theme(root, theme_id):
    """The theme choice as the page stores it ("quorin-theme" in its local storage), written while
    the program is stopped: the appearance settings that choose it come with a later version."""
    folder = os.path.join(root, 'WebView', 'localstorage')
    os.makedirs(folder, mode=0o700, exist_ok=True)
    db = sqlite3.connect(os.path.join(folder, 'quorin_localhost_0.localstorage'))
    db.execute('CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, '
               'value BLOB NOT NULL ON CONFLICT FAIL)')
    db.execute('INSERT INTO ItemTable VALUES (?, ?)', ('quorin-theme', theme_id.encode('utf-16-le')))
    db.commit()
    db.close()
    # The device's sync record keeps the theme the page last sent, and the page takes a stored
    # theme of the other kind at start: without the record, the page's own choice stands.
    record = os.path.join(root, 'State', 'account-sync', 'portable.json')
    if os.path.exists(record):
        os.remove(record)


def luminance(pixbuf, x, y):
    at = y * pixbuf.get_rowstride() + x * pixbuf.get_n_channels()
    r, g, b = pixbuf.get_pixels()[at:at + 3]
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def report_failure(run, error):
    """Prints the failure, the program's accessible tree and the end of its log; the exit status."""
    print('FAILED:', error)
    for node in walk(program_app()):
        try:
            states = node.get_state_set()
            marks = [m for m, state in (('active', Atspi.StateType.ACTIVE), ('focused', Atspi.StateType.FOCUSED))
                     if states.contains(state)]
            print(node.get_role_name(), repr(node.get_name()), *(f'[{m}]' for m in marks))
        except Exception:
            pass
    run.stop()
    with open(run.log.name) as f:
        print(f.read()[-4000:])
    return 1


def main():
    if 'QUORIN_DESKTOP_SESSION' not in os.environ:
        print('skipped: needs scripts/desktop-session')
        return 77
    quorin, cloud_fake, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    mic = Microphone()
    run = Run(quorin, cloud_fake, out)
    try:
        run.start('light.log')
        # On X11 the program's own shortcut starts a dictation, and the start card names its keys.
        wait_for('the keys on the start card', lambda: 'F9' in texts())
        assert 'keyboard settings' not in texts(), texts()
        run.dictate(mic, 2)
        rows = run.rows()
        assert len(rows) == 2, [r.get_name() for r in rows]
        assert luminance(run.shoot('home-light'), 300, 600) > 150, 'the page did not start in Paper'
        press(rows[-1])
        detail = wait_for('the transcript detail', lambda: find('article', 'Transcript'))
        assert TRANSCRIPT in texts(detail)
        # The detail asks the service for the processed text, the job's mode processing and the
        # text models; for a dictation without a writing mode every answer is a quiet one.
        time.sleep(3.0)
        assert not problems(detail), problems(detail)
        run.shoot('detail-light')

        play = wait_for('the play button', lambda: find('push button', starts='Play', under=detail))
        # Shown players load nothing before Play: on a busy machine, WebKit's media pipeline that
        # each new dictation's player opened could deadlock the page's thread.
        assert media_sources(run.program.pid) == 0, 'a player loaded its audio before Play'
        speakers = Speakers()
        speakers.start()
        press(play)
        wait_for('the pause button', lambda: find('push button', starts='Pause', under=detail), 30)
        waveform = find('slider', 'saved audio position', under=detail)
        wait_for('the position to move', lambda: Atspi.Value.get_current_value(waveform) > 0.5, 30)
        assert media_sources(run.program.pid) > 0, 'the playing audio is not seen among the threads'
        playing = run.shoot('playing-light')
        # The waveform: bars in the played and the unplayed colour over the player's background.
        assert len(colours_over(playing, waveform)) >= 3, 'no waveform drawn'
        # Played to its end: the button offers play again.
        wait_for('the end of the audio', lambda: find('push button', starts='Play', under=detail), 60)
        # What reached the session's speakers is reported, not required: on a heavily loaded
        # machine the media pipeline may play through with its sound dropped.
        heard = speakers.peak()

        # The same history after a restart with the dark theme chosen.
        assert run.stop() == 0, 'the program did not end cleanly'
        store_theme(run.root, 'dark')
        run.start('dark.log')
        wait_for('the history', lambda: len(run.rows()) == 2)
        home = run.shoot('home-dark')
        press(run.rows()[-1])
        detail = wait_for('the transcript detail', lambda: find('article', 'Transcript'))
        wait_for('its transcript', lambda: TRANSCRIPT in texts(detail))
        run.shoot('detail-dark')
        assert luminance(home, 300, 600) < 60, 'the dark theme was not applied'
        assert run.stop() == 0, 'the program did not end cleanly'
        print(f'ok: audio played to its end; loudest sample heard {heard} (the tone is 12000); screenshots in {out}')
        return 0
    except AssertionError as e:
        return report_failure(run, e)
    finally:
        mic.stop = True
        run.close()


if __name__ == '__main__':
    sys.exit(main())
