#!/usr/bin/env python3
"""No display is no display adapter: without SDL_VIDEODRIVER and without an X
display (no DISPLAY, or one whose server is gone), the run ends before its log
with status 255 and says why on standard error, and nothing of a text-mode
driver reaches standard output; a driver named in SDL_VIDEODRIVER, text-mode
or not, is used as asked."""
import atexit
import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness as h

NOT_FOUND = "VESA compatible display adapter not found!"
WHY = "SDL_VIDEODRIVER chooses another video driver (SDL_VIDEODRIVER=dummy tests without a screen)"


def linked_sdl():
    """(patch level, the library's path) of the SDL 1.2 the binary loads, or (None, None)."""
    out = subprocess.run(["ldd", h.BIN], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=30).stdout.decode("latin-1")
    m = re.search(r"libSDL-1\.2\.so\.0 => (\S+)", out)
    if not m:
        return None, None

    class Version(ctypes.Structure):
        _fields_ = [("major", ctypes.c_uint8), ("minor", ctypes.c_uint8), ("patch", ctypes.c_uint8)]

    library = ctypes.CDLL(m.group(1))
    library.SDL_Linked_Version.restype = ctypes.POINTER(Version)
    return library.SDL_Linked_Version().contents.patch, m.group(1)


PATCH, LIBRARY = linked_sdl()
CLASSIC = PATCH is not None and PATCH < 50


def has_caca():
    out = subprocess.run(["ldd", LIBRARY], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=30).stdout.decode("latin-1")
    return "libcaca" in out


def dead_display():
    """A display name that no X server answers."""
    for n in range(90, 400):
        if not (os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n)):
            return ":%d" % n
    raise AssertionError("no free display number")


def run(args, changes):
    """The binary in a fresh directory, with the display variables taken away and then `changes`,
    and a terminal type a text-mode driver could draw on."""
    directory = tempfile.mkdtemp(prefix="talvorin-nodisplay-")
    atexit.register(shutil.rmtree, directory, True)
    env = dict(os.environ)
    for name in ("DISPLAY", "XAUTHORITY", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "TALVORIN_BIN"):
        env.pop(name, None)
    env["TERM"] = "xterm"
    h.sanitizer_options(env)
    env.update(changes)
    start = time.monotonic()
    proc = subprocess.run([h.BIN] + args, input=b"  ", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          cwd=directory, env=env, timeout=h.RUN_TIMEOUT)
    log = None
    path = os.path.join(directory, h.LOG_NAME)
    if os.path.exists(path):
        with open(path, "rb") as f:
            log = f.read().decode("latin-1")
    return h.Result(args, proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1"), log,
                    directory, int((time.monotonic() - start) * 1000) + 1)


@unittest.skipIf(PATCH is None, "the binary loads no SDL 1.2")
class NoDisplay(unittest.TestCase):
    def test_no_display_is_no_adapter(self):
        dead = dead_display()
        for name, changes, why in [
            ("DISPLAY unset", {}, "no X display could be opened: DISPLAY is not set; "),
            ("DISPLAY of a server that is gone", {"DISPLAY": dead},
             "no X display could be opened at DISPLAY=%s; " % dead),
        ]:
            with self.subTest(name):
                r = run([], changes)
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 255, r.describe())
                self.assertNotIn("\x1b", r.stdout, "terminal escapes on standard output: " + r.describe())
                reason = "No available video device" if CLASSIC else r"\S.*"
                h.assert_transcript(self, r.stdout, h.banner() + h.SYNTAX + [
                    h.Pattern(r"ERROR: cannot initialize SDL: " + reason, "SDL's reason"), NOT_FOUND], r)
                self.assertEqual(os.listdir(r.directory), [], "no log file may be left: " + r.describe())
                self.assertIn("talvorin: " + why + WHY + "\n", r.stderr, r.describe())

    @unittest.skipUnless(CLASSIC, "the text-mode driver is the classic library's")
    def test_text_mode_driver_named_runs(self):
        if not has_caca():
            self.fail("%s has no caca driver: install the Debian package libcaca0" % LIBRARY)
        r = run(["320", "200", "8", "BS"], {"SDL_VIDEODRIVER": "caca"})
        h.check_sanitizer(self, r)
        self.assertEqual(r.status, 1, r.describe())
        self.assertTrue(r.stdout.endswith("VESA videomode 320x200/8 (0h) test: OK.\n"
                                          "File TALVORIN.LOG was written to current directory.\n"), r.describe())
        self.assertIsNotNone(r.log, r.describe())
        self.assertIn("\ncaca\n", r.log, r.describe())
        self.assertNotIn("talvorin: ", r.stderr, r.describe())


if __name__ == "__main__":
    h.main()
