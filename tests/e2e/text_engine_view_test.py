#!/usr/bin/python3
"""The local text engine's settings in the real program under the test desktop session, with the
text runtime laid out beside it as it ships (the Vulkan build in runtime/text/vulkan, the CPU
build in runtime/text/cpu): Settings → Text models says both builds are present. A screenshot of
the section in the output folder.

usage: text_engine_view_test.py QUORIN CLOUD_FAKE OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as mw  # noqa: E402
from guide_test import open_settings  # noqa: E402
from main_window_test import Atspi, find, press, texts, wait_for  # noqa: E402

PACKAGED = 'Packaged runtimes: CPU present · GPU present.'


def main():
    args = mw.arguments(3)
    if args is None:
        return 77
    quorin, cloud_fake, out = args
    run = mw.Run(quorin, cloud_fake, out)
    try:
        run.start('text-engine.log')
        dialog = open_settings()
        press(wait_for('the text models section', lambda: find('push button', starts='Text models', under=dialog)))
        wait_for('the text models heading', lambda: find('heading', 'Text models', under=dialog))
        row = wait_for('the processor row', lambda: find('combo box', 'Processor for text processing', under=dialog), 60)
        # The row is below the cloud models: brought into view for the screenshot.
        Atspi.Component.scroll_to(row, Atspi.ScrollType.ANYWHERE)
        wait_for('both runtimes present', lambda: PACKAGED in texts(dialog))
        run.shoot('text-models-gpu-present')
        print(f'ok: {PACKAGED!r} shown; screenshot in {out}')
        return 0
    finally:
        run.close()


if __name__ == '__main__':
    sys.exit(main())
