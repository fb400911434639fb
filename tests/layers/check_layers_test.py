#!/usr/bin/env python3
"""scripts/check-layers against the desktop's and the service's own DEPS files: includes planted in
a copy of them are refused where docs/layers.md forbids them and passed where it allows them."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(CHECKOUT, "scripts", "check-layers")
SRC = os.path.join("apps", "desktop", "src")
API = os.path.join("apps", "api", "src")
LINUX = os.path.join("platform", "linux", "src")

# (the planted file, what it includes, refused); desktop paths are under SRC
CASES = [
    ("shell/tray/planted.cpp", "shell/capture/capture_area.h", True),  # a neighbour the tray may not reach
    ("shell/session/planted.cpp", "shell/tray/tray.h", True),  # an area above
    ("shell/shortcuts/planted.cpp", "shell/modes/mode_shortcuts.h", True),  # the modes sit above the shortcuts
    ("shell/capture/planted.cpp", "startup/shell.h", True),  # the composition root
    ("shell/capture/planted.cpp", "jobs/runtime.h", True),  # the service itself
    ("shell/delivery/planted.cpp", "writing/modes/store/mode_store.h", True),
    ("shell/core/planted.h", "shell/session/session.h", True),  # the shared layer reaches no area
    ("shell/tray/planted.cpp", "X11/Xlib.h", True),  # a toolkit header, in angle brackets
    ("shell/modes/planted.cpp", "shell/shortcuts/shortcuts.h", False),
    ("shell/tray/planted.cpp", "shell/panel/panel_recovery.h", False),
    ("shell/capture/planted.cpp", "shell/core/ports/recordings_port.h", False),
    ("startup/planted.cpp", "jobs/runtime.h", False),
    # The writing area's libraries, bottom to top: records, engine, processing, store.
    (f"{API}/writing/modes/records/planted.cpp", "writing/modes/store/mode_store.h", True),
    (f"{API}/writing/engine/planted.cpp", "writing/modes/processing/bounded.h", True),
    (f"{API}/writing/modes/processing/planted.cpp", "writing/modes/store/mode_store.h", True),
    (f"{API}/jobs/planted.cpp", "writing/modes/store/mode_store.h", True),  # the jobs know the store by its port
    # The process-wide state and its accessors are the composition root's: no area reaches them.
    (f"{API}/jobs/planted.cpp", "service/service.h", True),
    (f"{API}/writing/engine/planted.cpp", "service/service.h", True),
    (f"{API}/setup/planted.cpp", "service/service.h", True),
    ("startup/planted.cpp", "service/service.h", False),
    (f"{API}/writing/modes/store/planted.cpp", "writing/modes/records/document.h", False),
    (f"{API}/batches/planted.cpp", "writing/modes/store/mode_store.h", False),
]

# The Linux desktop's mechanisms, paths under LINUX: one reaches another only through what DEPS names.
LINUX_CASES = [
    ("portal/planted.cpp", "x11/x11_util.h", True),
    ("portal/planted.cpp", "../x11/x11_util.h", True),  # climbing out of the folder needs a rule too
    ("wayland/planted.cpp", "x11/x11_input.h", True),
    ("shared/planted.cpp", "wayland/wayland_connection.h", True),  # what they share reaches none of them
    ("portal/planted.cpp", "shared/main_thread.h", False),
    # The accessibility bus's readers serve X11 and Wayland alike and reach neither.
    ("atspi/planted.cpp", "wayland/wayland_input.h", True),
    ("atspi/planted.cpp", "x11/x11_input.h", True),
    ("wayland/planted.cpp", "atspi/atspi_text.h", False),
    ("wayland/planted.cpp", "atspi/atspi_focus.h", False),
    ("x11/planted.cpp", "atspi/atspi_text.h", False),
    ("planted.cpp", "portal/portal_keyboard.h", False),  # the desktop itself chooses among them
]


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top)
        # Every DEPS file that applies inside the desktop's and the service's sources, and nothing else.
        for here, _, files in os.walk(os.path.join(CHECKOUT, "apps")):
            rel = os.path.relpath(here, CHECKOUT)
            if "DEPS" in files and (rel in ("apps", os.path.join("apps", "desktop"), os.path.join("apps", "api"))
                                    or rel.startswith((SRC, API))):
                copy = os.path.join(self.top, os.path.relpath(here, CHECKOUT))
                os.makedirs(copy, exist_ok=True)
                shutil.copy(os.path.join(here, "DEPS"), copy)
        for here, _, files in os.walk(os.path.join(CHECKOUT, "platform")):
            copy = os.path.join(self.top, os.path.relpath(here, CHECKOUT))
            os.makedirs(copy, exist_ok=True)
            for name in files:
                if name == "DEPS" or name.endswith(".h"):
                    shutil.copy(os.path.join(here, name), copy)

    def plant(self, path, include, roots):
        planted = os.path.join(self.top, path)
        os.makedirs(os.path.dirname(planted), exist_ok=True)
        quoted = f"<{include}>" if include.startswith("X11/") else f'"{include}"'
        with open(planted, "w") as f:
            f.write(f"#include {quoted}\n")
        try:
            return subprocess.run([CHECK, "--top", self.top, *roots], capture_output=True, text=True)
        finally:
            os.remove(planted)

    def assert_decided(self, cases, roots):
        for path, include, refused in cases:
            with self.subTest(path=path, include=include):
                run = self.plant(path, include, roots)
                self.assertEqual(run.returncode != 0, refused, run.stdout)
                if refused:
                    self.assertIn(f"{include} is not allowed here", run.stdout)

    def test_the_desktop_deps_decide(self):
        cases = [(p if p.startswith(API) else os.path.join(SRC, p), i, r) for p, i, r in CASES]
        self.assert_decided(cases, [SRC, API])

    def test_the_linux_mechanisms_deps_decide(self):
        self.assert_decided([(os.path.join(LINUX, p), i, r) for p, i, r in LINUX_CASES], [LINUX])


if __name__ == "__main__":
    sys.exit(unittest.main())
