#!/usr/bin/python3
"""The real program's main window with the interface language Hebrew (right to left) under the
test desktop session, driven over AT-SPI: a Hebrew dictation whose recording is tagged English
(as after sync set the speech language to English), transcribed by the cloud fake. The history
sits on the window's right; the transcript starts at the right edge of its text in the detail
pane, and the English times and counts read as in an English window. Screenshots of Home, the
settings and the guide in the output folder, named in the log.

usage: hebrew_window_test.py QUORIN CLOUD_FAKE OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as mw  # noqa: E402
from guide_test import button, open_settings  # noqa: E402
from main_window_test import Atspi, find, press, wait_for  # noqa: E402

TRANSCRIPT = 'הפגישה ב-Zoom מחר ב-10:30, תביא את המצגת.'


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def holding(pattern, under):
    """The first text node under `under` whose whole text matches `pattern`."""
    for node in mw.walk(under):
        try:
            if Atspi.Text.get_character_count(node) and re.fullmatch(pattern, text_of(node)):
                return node
        except Exception:
            continue
    return None


def glyph_x(node, offset):
    """Where the character at `offset` of `node` is drawn on the screen: its left and right."""
    box = Atspi.Text.get_character_extents(node, offset, Atspi.CoordType.SCREEN)
    return box.x, box.x + box.width


def box_of(node):
    return Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)


def main():
    args = mw.arguments(3)
    if args is None:
        return 77
    quorin, cloud_fake, out = args
    mic = mw.Microphone()
    run = mw.Run(quorin, cloud_fake, out, text=TRANSCRIPT)
    # The Hebrew interface, with the speech language English: the recording is tagged "en".
    path = os.path.join(run.root, 'State', 'settings.json')
    with open(path) as f:
        settings = json.load(f)
    settings['data']['ui_language'] = 'he'
    with open(path, 'w') as f:
        json.dump(settings, f)
    shots = []

    def shoot(name):
        run.shoot(name)
        shots.append(f'{name}.png')

    try:
        run.start('hebrew.log')
        run.dictate(mic, 1)
        press(run.rows()[0])
        detail = wait_for('the transcript detail', lambda: find('article', 'Transcript'))
        assert box_of(find('list', 'Saved dictations')).x > box_of(detail).x, 'the history is not on the right of a right-to-left window'

        said = wait_for('the transcript in the detail', lambda: holding(re.escape(TRANSCRIPT), detail))
        # Right to left from its own text: its first letter is its rightmost, at the text's right edge.
        first, last = glyph_x(said, 0), glyph_x(said, len(TRANSCRIPT) - 1)
        assert first[0] > last[0], f'the transcript reads left to right: first letter at {first}, last at {last}'
        edge = box_of(said)
        assert edge.x + edge.width - first[1] < 12, f'the transcript does not start at its right edge: {first} in {edge.x}..{edge.x + edge.width}'
        # An English time reads as in an English window: its hour left of its AM or PM.
        clock = wait_for('the row time', lambda: holding(r'\d\d:\d\d [AP]M', find('list', 'Saved dictations')))
        hour, noon = glyph_x(clock, 0), glyph_x(clock, Atspi.Text.get_character_count(clock) - 2)
        assert hour[0] < noon[0], f'the time {text_of(clock)!r} reads right to left'
        time.sleep(1.0)
        shoot('hebrew-home')

        dialog = open_settings()
        wait_for('the general section', lambda: find('heading', 'General', under=dialog))
        shoot('hebrew-settings')
        # The guide again, from the general section.
        press(wait_for('the guide button', lambda: find('push button', 'Run setup guide', under=dialog)))
        button('Set up Velloran Dictate')
        shoot('hebrew-guide-welcome')
        press(button('Set up Velloran Dictate'))
        wait_for('the voice step', lambda: find('heading', 'What will you dictate in?'))
        shoot('hebrew-guide-voice')
        assert run.stop() == 0, 'the program did not end cleanly'
        print(f'ok: the Hebrew window; screenshots in {out}: {", ".join(shots)}')
        return 0
    except AssertionError as e:
        return mw.report_failure(run, e)
    finally:
        mic.stop = True
        run.close()


if __name__ == '__main__':
    sys.exit(main())
