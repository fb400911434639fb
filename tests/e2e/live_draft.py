#!/usr/bin/python3
"""Reads the main window's live draft the way a screen reader does (AT-SPI) and prints each text it
shows, one line each, until standard input closes or a minute has passed.

usage: live_draft.py PID   (the program's process id)"""
import os
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as window  # noqa: E402  (its walk and find over the program's tree)


def draft_text():
    """The words under the element named "Live draft", or nothing while it is not shown."""
    node = next((n for n in window.walk(window.program_app()) if safe_name(n) == 'Live draft'), None)
    return ' '.join(window.texts(node).replace('Live draft', ' ').split()) if node is not None else ''


def safe_name(node):
    try:
        return node.get_name()
    except Exception:
        return None


def main():
    window.program_pid = int(sys.argv[1])
    print('ready', flush=True)
    shown = None
    until = time.monotonic() + 60
    while time.monotonic() < until:
        if select.select([sys.stdin], [], [], 0)[0] and not sys.stdin.readline():
            return 0
        text = draft_text()
        if text and text != shown:
            shown = text
            print(text, flush=True)
        time.sleep(0.2)
    return 0


if __name__ == '__main__':
    sys.exit(main())
