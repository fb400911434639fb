#!/usr/bin/python3
"""The main window's page in the real program: from the program's start to "setup complete" in its
start-up log, and to the page being interactive (its start button shown and enabled, as a screen
reader sees it over AT-SPI), over a fresh data folder each run. Run by bench_page_start.

usage: page_start.py QUORIN (benchmark options are ignored; QUORIN_BENCH_RUNS sets the runs, 5)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
import main_window_test as page  # noqa: E402


def logged(root, message):
    try:
        with open(os.path.join(root, 'State', 'startup.log')) as f:
            return any(line.rstrip('\n').split(' ', 1)[-1] == message for line in f)
    except OSError:
        return False


def run_once(quorin):
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, 'root')
        os.makedirs(os.path.join(root, 'State'), mode=0o700)
        os.chmod(root, 0o700)
        # The first-run guide was finished, so the main window opens on its home page.
        onboarding = os.path.join(root, 'State', 'onboarding.json')
        with open(onboarding, 'w') as f:
            f.write('{"completed_version": 1}')
        os.chmod(onboarding, 0o600)
        env = dict(os.environ, ASAN_OPTIONS='detect_leaks=0')
        start = time.monotonic()
        program = subprocess.Popen([quorin, '--user-root', root], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        page.program_pid = program.pid
        setup = interactive = None
        try:
            while time.monotonic() - start < 60 and interactive is None:
                now = time.monotonic() - start
                if setup is None and logged(root, 'setup complete'):
                    setup = now
                if page.enabled(page.start_button()):
                    interactive = now
                time.sleep(0.02)
        finally:
            program.terminate()
            program.wait(30)
        return setup, interactive


def main():
    if not os.environ.get('DISPLAY'):
        print('PageStart skipped: needs a display')
        return 0
    quorin = sys.argv[1]
    runs = int(os.environ.get('QUORIN_BENCH_RUNS', '5'))
    results = [run_once(quorin) for _ in range(runs)]
    for index, name in ((0, 'start_to_setup_complete'), (1, 'start_to_page_interactive')):
        values = [r[index] * 1000 for r in results if r[index] is not None]
        if len(values) < runs:
            print(f'PageStart/{name}: not reached in {runs - len(values)} of {runs} runs')
        if values:
            print(f'{"PageStart/" + name + "/median":<44} {statistics.median(values):10.1f} ms')
            print(f'{"PageStart/" + name + "/max":<44} {max(values):10.1f} ms')
    return 0


if __name__ == '__main__':
    sys.exit(main())
