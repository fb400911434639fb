#!/usr/bin/python3
"""The program as `cmake --install` lays it out, in a new folder, started from its bin/quorin under
the test desktop session: its menu entry passes desktop-file-validate; Settings → About & updates →
Open-source licenses lists the installed notices under their groups, shows one and opens their
folder; then a listed file damaged, and another one missing, each refuse the start with its
message box, and the user root's saved files are as they were. Screenshots in the output folder.

usage: program_folder_test.py BUILD_DIR CLOUD_FAKE OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as mw  # noqa: E402
from guide_test import open_settings  # noqa: E402
from main_window_test import Atspi, find, press, texts, wait_for  # noqa: E402

DAMAGED = 'A packaged runtime file is damaged. Repair the installation; saved data is retained.'
MISSING = 'A packaged runtime file is missing. Repair the installation.'
GROUPS = ('Application', 'Speech and text runtime', 'Fonts')


def saved_files(root):
    """Every file under the user root but the start-up log, with a digest of its content."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel != os.path.join('State', 'startup.log') and not os.path.islink(path):
                with open(path, 'rb') as f:
                    found[rel] = hashlib.sha256(f.read()).hexdigest()
    return found


def named(name, under):
    """The node called `name` under `under`, whatever its role."""
    for node in mw.walk(under):
        try:
            if node.get_name() == name:
                return node
        except Exception:
            continue
    return None


def own_text(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ''
    except Exception:
        return ''


def refused(run, quorin, message, shot):
    """Starts the program, which must show `message` in its message box and end once it is closed,
    with nothing under the root changed but the start-up log's line."""
    before = saved_files(run.root)
    env = dict(os.environ, ASAN_OPTIONS='detect_leaks=0')
    program = subprocess.Popen([quorin, '--user-root', run.root], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    mw.program_pid = program.pid
    try:
        wait_for(f'the message box saying {message!r}', lambda: message in texts(), 90)
        mw.screenshot(os.path.join(run.out, shot + '.png'))
        press(wait_for('its OK button', lambda: find('push button', 'OK')))
        program.wait(30)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    after = saved_files(run.root)
    assert after == before, f'saved files changed: {sorted(set(after.items()) ^ set(before.items()))}'
    with open(os.path.join(run.root, 'State', 'startup.log')) as f:
        assert f.read().splitlines()[-1].endswith('failed: ' + message)


def main():
    args = mw.arguments(3)
    if args is None:
        return 77
    build, cloud_fake, out = args
    prefix = tempfile.mkdtemp(prefix='quorin-installed.')
    run = None
    try:
        subprocess.run(['cmake', '--install', build, '--prefix', prefix], check=True, stdout=subprocess.DEVNULL)
        app = os.path.join(prefix, 'lib', 'quorin')
        quorin = os.path.join(prefix, 'bin', 'quorin')
        entries = glob.glob(os.path.join(prefix, 'share', 'applications', '*.desktop'))
        assert len(entries) == 1, entries
        subprocess.run(['desktop-file-validate', entries[0]], check=True)
        assert glob.glob(os.path.join(prefix, 'share', 'icons', 'hicolor', '256x256', 'apps', '*.png'))
        with open(os.path.join(app, 'runtime-manifest.json')) as f:
            listed = [entry['path'] for entry in json.load(f)]
        assert 'runtime/whisper/cpu/whisper-server' in listed and 'notices/index.json' in listed, listed

        # The file manager is a stand-in first on the program's PATH that notes the folder it was given.
        opener = os.path.join(prefix, 'opener')
        os.makedirs(opener)
        opened = os.path.join(prefix, 'opened')
        with open(os.path.join(opener, 'xdg-open'), 'w') as f:
            f.write(f'#!/bin/sh\nprintf %s "$1" > {opened}\n')
        os.chmod(os.path.join(opener, 'xdg-open'), 0o755)
        os.environ['PATH'] = opener + os.pathsep + os.environ['PATH']

        run = mw.Run(quorin, cloud_fake, out)
        run.start('installed.log')
        dialog = open_settings()
        press(wait_for('the about section', lambda: find('push button', starts='About', under=dialog)))
        press(wait_for('the licences row', lambda: find('push button', 'View', under=dialog)))
        wait_for('the notices under their groups',
                 lambda: all(find('heading', group, under=dialog) for group in GROUPS), 60)
        whisper = wait_for('the speech library', lambda: find('push button', starts='whisper.cpp', under=dialog))
        title = whisper.get_name()
        press(whisper)
        shown = wait_for('its licence text', lambda: named(f'{title} text', dialog))
        wait_for('the text itself', lambda: 'Permission is hereby granted' in own_text(shown) + texts(shown))
        run.shoot('installed-notice')
        press(find('push button', 'Show the notices folder', under=dialog))
        wait_for('the notices folder opened', lambda: os.path.exists(opened) and open(opened).read() == os.path.join(app, 'notices'))
        assert run.stop() == 0, 'the program did not end cleanly'

        # A listed file one byte different, then one gone: each start is refused before any saved
        # data is touched.
        with open(os.path.join(app, 'runtime', 'text', 'cpu', 'llama-server'), 'r+b') as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 0xFF]))
        refused(run, quorin, DAMAGED, 'refused-damaged')
        os.remove(os.path.join(app, listed[0]))
        refused(run, quorin, MISSING, 'refused-missing')
        print(f'ok: notices listed under {", ".join(GROUPS)} and {title!r} shown; damaged and missing files '
              f'refused; screenshots in {out}')
        return 0
    except AssertionError as e:
        return mw.report_failure(run, e) if run else (print('FAILED:', e) or 1)
    finally:
        if run:
            run.close()
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
